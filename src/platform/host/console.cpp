#include "platform/host/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/pc/clock.h"

namespace host {

namespace {

console_kind kind = console_kind::scripted;
std::deque<char> keys;
bool end_pending = false;  // the input is used up: an Esc for the next single-key read
std::string script;
size_t script_pos = 0;
std::string collected;
bool input_ended = false;
bool poll_yield = false;
void (*idle_hook)() = nullptr;
void (*output_hook)() = nullptr;
uint64_t last_terminal_poll = 0;
// Polls since the clock was last asked; the first poll asks.
unsigned polls_unglanced = 0;
bool after_cr = false;
bool polling_only = false;  // a line just ended at '\r': a '\n' right after it belongs to that end

// Where the terminal back end writes: standard output, unless that carries the MIDI file.
FILE* text_out = stdout;

bool tty_in = false;
volatile sig_atomic_t raw_on = 0;  // read by the stop and continue handlers
struct termios saved_tio;
struct termios raw_tio;
volatile sig_atomic_t quit_signal = 0;
// A quit (a signal, the window closed) has been seen: every line read from now on ends at once,
// so that a prompt keeps its old value, a menu is left and the capture loop takes its Esc.
bool quitting = false;

char screen[text_rows * text_cols];
int cur_row = 0;
int cur_col = 0;
uint64_t screen_version = 0;

uint64_t wall_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void screen_clear() {
    std::memset(screen, ' ', sizeof screen);
    cur_row = cur_col = 0;
    ++screen_version;
}

void screen_newline() {
    cur_col = 0;
    if (++cur_row >= text_rows) {
        std::memmove(screen, screen + text_cols, (text_rows - 1) * text_cols);
        std::memset(screen + (text_rows - 1) * text_cols, ' ', text_cols);
        cur_row = text_rows - 1;
    }
}

void screen_put(std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            screen_newline();
        } else if (c == '\r') {
            cur_col = 0;
        } else if (c == '\b') {
            if (cur_col > 0) screen[cur_row * text_cols + --cur_col] = ' ';
        } else {
            if (cur_col >= text_cols) screen_newline();
            screen[cur_row * text_cols + cur_col++] = c;
        }
    }
    ++screen_version;
}

void emit(std::string_view text) {
    if (text.empty()) return;
    polling_only = false;
    screen_put(text);
    if (kind == console_kind::scripted) {
        collected.append(text);
    } else {
        if (output_hook) output_hook();
        std::fwrite(text.data(), 1, text.size(), text_out);
    }
}

void set_raw(bool on) {
    if (!tty_in || on == static_cast<bool>(raw_on)) return;
    tcsetattr(STDIN_FILENO, TCSANOW, on ? &raw_tio : &saved_tio);
    raw_on = on;
}

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void on_quit_signal(int) { quit_signal = 1; }

void (*volatile death_hook)() = nullptr;

// Any other signal that ends the program: the terminal is put back, and the run's own files
// removed, before it dies of it.
void on_fatal_signal(int sig) {
    if (tty_in) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    if (void (*hook)() = death_hook) hook();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Back in the foreground after a stop: the shell has set the terminal to its own liking, so
// single-key mode is set again.
void on_continue(int) {
    const int e = errno;
    if (tty_in && raw_on && in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &raw_tio);
    errno = e;
}

// Ctrl-Z: the terminal as it was while stopped, then stop.
void on_stop(int) {
    const int e = errno;
    if (tty_in && raw_on && in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction mine {};
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stops here; a stop the system discards (an orphaned group) returns at once
    sigaction(SIGTSTP, &mine, nullptr);
    on_continue(0);
    errno = e;
}

void catch_signal(int sig, void (*handler)(int), bool unless_ignored) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (unless_ignored && old.sa_handler == SIG_IGN) return;  // e.g. SIGHUP under nohup
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocking wait returns so the quit is seen
    sigaction(sig, &sa, nullptr);
}

void note_signal() {
    if (quit_signal) {
        quit_signal = 0;
        console_quit();
    }
}

// Moves whatever the terminal has ready into the key queue; waits at most `timeout_ms`, also
// when standard input has ended, so that a poll yields the processor whatever stdin is.
void pull_terminal(int timeout_ms) {
    std::fflush(text_out);
    if (input_ended) {
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return;
    }
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    const int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return;
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
        keys.insert(keys.end(), buf, buf + n);
    } else if (n == 0 && !tty_in) {
        input_ended = true;  // a stream on stdin has ended
    } else if (n == 0 && tty_in && (p.revents & POLLHUP)) {
        input_ended = true;  // the terminal has gone
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        input_ended = true;
    }
}

void pull_script() {
    if (script_pos < script.size()) {
        keys.push_back(script[script_pos++]);
    }
}

bool script_done() { return script_pos >= script.size(); }

void idle() {
    note_signal();
    if (idle_hook) idle_hook();
}

// Waits for the next key; false at end of input, and for a line also once a quit is seen.
// With a window open, its keys answer whatever standard input is: its end ends nothing.
bool next_key(char& c, bool for_line) {
    for (;;) {
        idle();
        if (for_line && quitting) return false;
        if (!keys.empty()) {
            c = keys.front();
            keys.pop_front();
            return true;
        }
        if (end_pending && !for_line) {
            end_pending = false;
            c = 27;
            return true;
        }
        if (kind == console_kind::scripted) {
            if (script_done()) return false;
            pull_script();
            continue;
        }
        if (input_ended && !idle_hook) return false;
        pull_terminal(idle_hook ? 10 : 50);
    }
}

// The end of a blocking read is an instruction boundary. In virtual time a wait for a person (at
// the terminal, or at an open window's keys) counts as time passing; a script or a stream on
// stdin answers at once, and how long that took is the host's own speed, which must not move
// the run's time (a file's notes would shift with the machine's load).
void after_wait(uint64_t started) {
    const bool person = kind == console_kind::terminal && (tty_in || idle_hook);
    if (pc::clock_pacing() == pc::pacing::virtual_time && person) pc::clock_account_wait_ns(wall_ns() - started);
    pc::boundary();
}

// A whole line from the terminal in its own line discipline (erase, kill, echo by the tty).
bool read_cooked_line(std::string& line) {
    set_raw(false);
    std::fflush(text_out);
    line.clear();
    // Keys typed before the prompt belong to the line.
    while (!keys.empty()) {
        char c = keys.front();
        keys.pop_front();
        if (c == '\n' || c == '\r') {
            set_raw(true);
            return true;
        }
        line += c;
    }
    for (;;) {
        note_signal();
        if (quitting) break;
        // The wait has an end, so a signal that comes just before it is seen all the same.
        struct pollfd p {
            STDIN_FILENO, POLLIN, 0
        };
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            input_ended = true;  // the terminal has gone
            break;
        }
        if (n == 0) {
            // Ctrl-D ends this line only; a terminal that hangs up ends all input.
            if (p.revents & POLLHUP) input_ended = true;
            break;
        }
        if (c == '\n') {
            set_raw(true);
            screen_put(line + "\n");
            return true;
        }
        line += c;
    }
    set_raw(true);
    screen_put(line + "\n");
    return !quitting && !line.empty();
}

}  // namespace

bool console_polling_only() { return polling_only; }

void con_clrscr() {
    polling_only = false;
    screen_clear();
    if (kind == console_kind::scripted) {
        collected += '\f';
    } else {
        if (output_hook) output_hook();
        std::fputs("\x1b[2J\x1b[H", text_out);
    }
}

void con_write(std::string_view text) { emit(text); }

void con_write(long long value) { emit(std::to_string(value)); }

void con_writeln(std::string_view text) {
    emit(text);
    emit("\n");
}

bool con_readln(std::string& line) {
    polling_only = false;
    const uint64_t started = wall_ns();
    line.clear();
    bool got = false;
    note_signal();
    if (quitting) {
        got = false;
    } else if (kind == console_kind::terminal && tty_in && !idle_hook) {
        got = read_cooked_line(line);
    } else {
        // Keys from the queue (window, stream or script), echoed as a terminal would.
        char c;
        bool any = false;
        while (next_key(c, true)) {
            // Ctrl-D from a terminal in single-key mode: the end of this line, as in a menu.
            if (c == 4 && kind == console_kind::terminal && tty_in) break;
            if (c == '\n' && after_cr) {
                after_cr = false;
                continue;
            }
            after_cr = c == '\r';
            any = true;
            if (c == '\r' || c == '\n') {
                got = true;
                break;
            }
            if (c == 8 || c == 127) {
                if (!line.empty()) {
                    line.pop_back();
                    if (kind != console_kind::scripted) emit("\b \b");
                }
                continue;
            }
            line += c;
            if (kind != console_kind::scripted) emit(std::string_view(&c, 1));
        }
        if (!got && any && !line.empty() && !quitting) got = true;  // a last line without its line end
        if (kind == console_kind::scripted) {
            if (got) emit(line);
            if (got) emit("\n");
        } else if (got) {
            emit("\n");
        }
    }
    if (kind == console_kind::terminal) std::fflush(text_out);
    after_wait(started);
    return got;
}

bool con_keypressed() {
    polling_only = true;
    pc::boundary_poll();
    idle();
    if (!keys.empty() || end_pending) return true;
    if (kind == console_kind::scripted) {
        pull_script();
    } else if (poll_yield) {
        pull_terminal(1);
    } else {
        // Asking the terminal is a system call; a glance every millisecond is as quick to the
        // operator and keeps a virtual-time run from spending its time there. Asking the time at
        // every poll would itself cost a virtual-time run a twentieth of its time, so it is
        // asked every few polls, a few microseconds of wall time apart.
        constexpr unsigned polls_per_glance = 16;
        if (polls_unglanced++ % polls_per_glance == 0) {
            const uint64_t t = wall_ns();
            if (t - last_terminal_poll >= 1'000'000) {
                last_terminal_poll = t;
                pull_terminal(0);
            }
        }
    }
    note_signal();
    return !keys.empty() || end_pending;
}

char con_readkey() {
    const uint64_t started = wall_ns();
    char c;
    if (!next_key(c, false)) c = 27;
    after_wait(started);
    return c;
}

const char* text_screen() { return screen; }
int text_cursor_row() { return cur_row; }
int text_cursor_col() { return cur_col; }
uint64_t text_screen_version() { return screen_version; }

void console_use_terminal() {
    kind = console_kind::terminal;
    keys.clear();
    end_pending = false;
    input_ended = false;
    quitting = false;
    polls_unglanced = 0;
    screen_clear();
    tty_in = isatty(STDIN_FILENO) != 0;
    if (tty_in) {
        tcgetattr(STDIN_FILENO, &saved_tio);
        // Single keys without Enter and without echo; Ctrl-C still raises SIGINT.
        raw_tio = saved_tio;
        raw_tio.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw_tio.c_cc[VMIN] = 0;
        raw_tio.c_cc[VTIME] = 0;
        std::atexit(&console_restore);
        catch_signal(SIGTSTP, on_stop, true);
        catch_signal(SIGCONT, on_continue, false);
        set_raw(true);
    }
    // A signal left at its default, or at a handler of its own, is for the program's death;
    // one set to be ignored (SIGXFSZ, so that a write too large fails as a write) is left so.
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                    SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGSTKFLT, SIGPWR})
        catch_signal(sig, on_fatal_signal, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_signal(sig, on_fatal_signal, true);
    console_catch_quit_signals();
    // A reader of our output that goes away makes that write fail, not the program.
    signal(SIGPIPE, SIG_IGN);
}

void console_catch_quit_signals() {
    // The terminal closed and Ctrl-\ end the run as Ctrl-C and a polite kill do: the take is
    // written.
    catch_signal(SIGINT, on_quit_signal, false);
    catch_signal(SIGTERM, on_quit_signal, false);
    catch_signal(SIGHUP, on_quit_signal, true);
    catch_signal(SIGQUIT, on_quit_signal, true);
}

void console_use_scripted(std::string_view input) {
    console_restore();
    kind = console_kind::scripted;
    keys.clear();
    end_pending = false;
    script.assign(input);
    script_pos = 0;
    collected.clear();
    input_ended = false;
    quitting = false;
    screen_clear();
}

std::string console_output() { return collected; }
void console_output_clear() { collected.clear(); }
void console_push_key(char key) { keys.push_back(key); }
void console_push_end() { end_pending = true; }
void console_stdin_taken() { input_ended = true; }
void console_quit() {
    quitting = true;
    keys.push_back(27);
}
bool console_quit_pending() { return quit_signal != 0 || quitting; }
void console_script_append(std::string_view more) { script.append(more); }

void console_restore() {
    if (kind == console_kind::terminal) std::fflush(text_out);
    if (tty_in && raw_on) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
        raw_on = false;
    }
}

void console_set_death_hook(void (*hook)()) { death_hook = hook; }

void console_set_poll_yield(bool on) { poll_yield = on; }
void console_set_idle_hook(void (*hook)()) { idle_hook = hook; }

void console_set_output_hook(void (*hook)()) { output_hook = hook; }

void console_texts_to_error_stream() {
    std::fflush(text_out);
    text_out = stderr;
}

void console_before_output() {
    if (output_hook) output_hook();
}

}  // namespace host
