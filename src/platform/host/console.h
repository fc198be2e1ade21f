// The text console and keyboard as the program sees them: clear screen, write texts and numbers,
// read a line, test for and read one key. Back ends: the terminal, a scripted one for tests, and
// keys from the window fed into the same key queue.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// ---- what the program calls -------------------------------------------------------------
void con_clrscr();
void con_write(std::string_view text);
void con_write(long long value);  // decimal, no padding
void con_writeln(std::string_view text = {});
// Reads one line (without its line end). Returns false at end of console input, with `line`
// empty: callers then accept what stands. Never spins.
bool con_readln(std::string& line);
bool con_keypressed();  // a key is waiting (an instruction boundary)
char con_readkey();     // waits for one key; 27 (Esc) at end of input

// ---- text screen -------------------------------------------------------------------------
// Everything written to the console also lands on an 80x30 text screen, which a window shows
// while graphics is in text mode.
constexpr int text_cols = 80;
constexpr int text_rows = 30;  // the live menu is 28 lines with its answer
const char* text_screen();     // text_rows * text_cols characters, blank-filled
int text_cursor_row();
int text_cursor_col();
uint64_t text_screen_version();  // grows on every change

// ---- platform side -----------------------------------------------------------------------
enum class console_kind { terminal, scripted };
// Terminal: output to stdout, keys from stdin (single keys without Enter while capturing, line
// input in menus), terminal state restored on every exit path, also on a fatal signal and while
// stopped (Ctrl-Z). If stdin is not a terminal it is read as a stream; its end is end of console
// input, unless a window is open, whose keys then answer. Ctrl-D on a terminal ends one line.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are a quit (console_quit); SIGPIPE is ignored.
void console_use_terminal();
// Only the quit signals, caught before the terminal is taken: for a wait at start-up that a
// quit should end (a sound server that does not answer). The quit is seen once the console is
// used.
void console_catch_quit_signals();
// Runs in the handler of any other signal that ends the program, before it dies of it: only
// async-signal-safe work (removing the run's own files).
void console_set_death_hook(void (*hook)());
// Standard output carries the MIDI file: the terminal back end writes to the error stream.
void console_texts_to_error_stream();
// Scripted: keys come from `input` (then end of input); output is collected.
void console_use_scripted(std::string_view input);
std::string console_output();  // scripted: everything written so far
void console_output_clear();
void console_push_key(char key);  // window keys
// A finite input is used up: Esc for the capture loop's next key, once the keys typed before it
// are read; a line being read (a menu's) does not take it.
void console_push_end();
// Standard input carries something else (the audio input itself): it is read for no keys, as
// if it had ended; a window still gives keys.
void console_stdin_taken();
// The operator quits (SIGINT and the like, the window closed): Esc for the capture loop, and
// every line read from now on ends at once, so prompts keep their values and menus are left.
void console_quit();
// A quit has been signalled or seen: a wait on something outside (a stalled input, a sound
// server) stops waiting.
bool console_quit_pending();
void console_script_append(std::string_view more);  // scripted: more keys arrive
void console_restore();                             // puts the terminal back as it was (idempotent)
// While set, a key poll yields the processor briefly (real pacing), so polling burns no core.
void console_set_poll_yield(bool on);
// True while the program only polls for keys (capturing), false from its next text or line
// read (a menu or a message): the platform's own status lines stay out of the program's texts.
bool console_polling_only();
// Called at key polls and while waiting for keys (window event pumping).
void console_set_idle_hook(void (*hook)());
// Runs before the terminal back end writes anything, so that a line of the platform's own on the
// same terminal (the progress line) can get out of the way first.
void console_set_output_hook(void (*hook)());
// Runs that hook: for the platform's own messages to the terminal, outside the console.
void console_before_output();

}  // namespace host
