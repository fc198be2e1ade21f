// The built program on a terminal of its own (a pseudo-terminal, with a small job-control shell
// in front as an operator's shell would be): signals during capture and at the menus' prompts,
// Ctrl-Z and fg, Ctrl-D. After each run the take is written and the terminal is as it was.
// Every step waits for what the program shows on its terminal: a menu's text, or the progress
// line that capture draws while it polls the keyboard in single-key mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;
using namespace std::chrono_literals;

namespace {

const std::string build = MIRELATH_BUILD_DIR;

class Session {
  public:
    // Starts mirelath with `args` in `dir` on a new terminal, its error stream on it too.
    Session(const fs::path& dir, const std::vector<std::string>& args) : dir_(dir) {
        struct winsize ws {};
        ws.ws_row = 50;
        ws.ws_col = 100;
        shell_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (shell_ == 0) run_shell(args);  // never returns
        if (shell_ > 0) fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Session() {
        if (!ended_ && shell_ > 0) {
            if (program_ > 0) kill(program_, SIGKILL);
            kill(shell_, SIGKILL);
            waitpid(shell_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return shell_ > 0; }

    // The program's pid, once its shell has started it.
    pid_t program() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (program_ <= 0 && std::chrono::steady_clock::now() < until) {
            std::ifstream(dir_ / "pid.txt") >> program_;
            if (program_ <= 0) std::this_thread::sleep_for(10ms);
        }
        return program_;
    }
    // Waits until the terminal has shown `text` (after what was already waited for).
    bool wait_for(const std::string& text, std::chrono::seconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            const size_t at = seen_.find(text, from_);
            if (at != std::string::npos) {
                from_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the terminal never showed \"" << text << "\"; it shows:\n" << seen_.substr(from_);
        return false;
    }
    // Waits until capture's progress line shows at least `notes` notes found, drawn after what
    // was already waited for: capture is running with the keyboard in single-key mode.
    bool wait_for_capture(int notes = 1, std::chrono::seconds limit = 20s) {
        static const std::regex progress(R"( s of [0-9.]+ s \( *[0-9]+%\), ([0-9]+) notes?)");
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            const std::string shown = seen_.substr(from_);
            for (std::sregex_iterator m(shown.begin(), shown.end(), progress), end; m != end; ++m) {
                if (std::stoi((*m)[1]) >= notes) {
                    from_ += static_cast<size_t>(m->position() + m->length());
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "capture never showed " << notes << " notes; the terminal shows:\n" << seen_.substr(from_);
        return false;
    }
    // Forgets what the terminal has shown so far: the next wait needs something shown after now.
    void skip_shown() {
        pump();
        from_ = seen_.size();
    }
    void type(const std::string& keys) {
        pump();
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE();
    }
    // Single-key mode as the program sets it (no line discipline, no echo), or not.
    bool raw() const {
        struct termios t {};
        tcgetattr(master_, &t);
        return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
    }
    bool sane() const {
        struct termios t {};
        tcgetattr(master_, &t);
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    void set_sane() {
        struct termios t {};
        tcgetattr(master_, &t);
        t.c_lflag |= ICANON | ECHO;
        tcsetattr(master_, TCSANOW, &t);
    }
    // Waits for `what` to hold; false after `limit`.
    template <class F>
    bool until(F what, std::chrono::seconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!what()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pump();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    bool stopped() {
        std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "T";
    }
    // The program's exit code, or 128 + the signal it died of; -1 when it had to be killed.
    int wait_exit(std::chrono::seconds limit = 20s) {
        int status = 0;
        const bool done = until([&] { return waitpid(shell_, &status, WNOHANG) == shell_; }, limit);
        if (!done) {
            ADD_FAILURE() << "the program did not end; the terminal shows:\n" << seen_.substr(from_);
            return -1;
        }
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() {
        pump();
        return seen_;
    }

  private:
    void pump() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0) seen_.append(buf, static_cast<size_t>(n));
    }
    // The shell: the program in a process group of its own in the foreground, as job control
    // has it (so that Ctrl-Z stops it), and its end reported as a shell's $? is.
    [[noreturn]] void run_shell(const std::vector<std::string>& args) {
        if (chdir(dir_.c_str()) != 0) _exit(120);
        setenv("PATH", (build + ":/usr/bin:/bin").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "none", 1);
        setenv("SDL_VIDEODRIVER", "none", 1);
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
            std::vector<char*> argv;
            const std::string prog = build + "/mirelath";
            argv.push_back(const_cast<char*>(prog.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(122);
        }
        setpgid(child, child);
        std::ofstream("pid.tmp") << child;
        std::rename("pid.tmp", "pid.txt");
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    fs::path dir_;
    int master_ = -1;
    pid_t shell_ = -1;
    pid_t program_ = -1;
    bool ended_ = false;
    std::string seen_;
    size_t from_ = 0;
};

class TerminalSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
        if (!fs::exists("/usr/bin/midicsv")) GTEST_SKIP() << "midicsv missing";
        const std::string cmd = "'" + build + "/make_tones' '" + (dir.path() / "long.wav").string() + "' 8000 72:60";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // test.mid (or `name`) is a file midicsv reads, with `note` in it when given.
    void expect_take(const std::string& name = "test.mid", int note = 0) {
        const fs::path mid = dir.path() / name;
        ASSERT_TRUE(fs::exists(mid)) << name;
        const std::string cmd = "midicsv '" + mid.string() + "' >'" + (dir.path() / "csv.txt").string() + "' 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << scoped_tempdir::read(dir.path() / "csv.txt");
        if (note) {
            EXPECT_NE(scoped_tempdir::read(dir.path() / "csv.txt").find("Note_on_c, 0, " + std::to_string(note) + ","),
                      std::string::npos);
        }
    }
    // A real-paced capture that has run for a moment.
    static const std::vector<std::string>& capture() {
        static const std::vector<std::string> a{"--input", "long.wav", "--display", "none", "--pace", "real"};
        return a;
    }
    scoped_tempdir dir{"signals"};
};

TEST_F(TerminalSignals, EveryQuittingSignalWritesTheTakeAndRestoresTheTerminal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(dir.path() / "test.mid");
        Session s(dir.path(), capture());
        ASSERT_TRUE(s.started());
        ASSERT_GT(s.program(), 0);
        ASSERT_TRUE(s.wait_for_capture());
        kill(s.program(), sig);
        EXPECT_EQ(s.wait_exit(), 0) << s.errors();
        EXPECT_TRUE(s.sane());
        expect_take("test.mid", 72);
        fs::remove(dir.path() / "pid.txt");
    }
}

TEST_F(TerminalSignals, ABrokenPipeIsNoDeath) {
    Session s(dir.path(), capture());
    ASSERT_GT(s.program(), 0);
    ASSERT_TRUE(s.wait_for_capture());
    kill(s.program(), SIGPIPE);
    s.skip_shown();
    ASSERT_TRUE(s.wait_for_capture());  // capture goes on after the signal
    s.type("q");
    EXPECT_EQ(s.wait_exit(), 0) << s.errors();
    EXPECT_TRUE(s.sane());
    expect_take("test.mid", 72);
}

TEST_F(TerminalSignals, AnyOtherFatalSignalRestoresTheTerminalBeforeTheProgramDies) {
    for (int sig : {SIGALRM, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(strsignal(sig));
        Session s(dir.path(), capture());
        ASSERT_GT(s.program(), 0);
        ASSERT_TRUE(s.wait_for_capture(0));
        kill(s.program(), sig);
        EXPECT_EQ(s.wait_exit(), 128 + sig);
        EXPECT_TRUE(s.sane());
        fs::remove(dir.path() / "pid.txt");
    }
}

TEST_F(TerminalSignals, CtrlZGivesTheTerminalBackAndFgTakesSingleKeysAgain) {
    Session s(dir.path(), capture());
    ASSERT_GT(s.program(), 0);
    ASSERT_TRUE(s.wait_for_capture());
    s.type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(s.until([&] { return s.stopped(); }));
    EXPECT_TRUE(s.sane());  // the program gave the terminal back as it found it
    s.set_sane();           // and the shell sets its own modes while the job is stopped
    s.skip_shown();
    kill(-s.program(), SIGCONT);        // fg: the whole job, the mixer utility too if it was running
    ASSERT_TRUE(s.wait_for_capture());  // capturing again, so single keys again
    EXPECT_TRUE(s.raw());
    s.type("q");  // no Enter: a single key
    EXPECT_EQ(s.wait_exit(), 0) << s.errors();
    EXPECT_TRUE(s.sane());
    expect_take();
}

// At a prompt or a menu a quit keeps the old value, leaves the menu and ends the run.
TEST_F(TerminalSignals, AQuitAtAPromptOrAMenuEndsTheRunWithTheFile) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> steps;  // wait for, then type
        int signal;                                              // 0: Ctrl-C typed
    };
    std::vector<std::string> menu = capture();
    menu.push_back("x");
    const Case cases[] = {
        {"start-up menu, sample rate",
         menu,
         {{"enter letter of item to change, D when done", "S\r"}, {"was:8000  enter new:", "110"}},
         0},
        {"start-up menu itself", menu, {{"enter letter of item to change, D when done", ""}}, SIGTERM},
        {"live menu, threshold",
         capture(),
         {{"", "M"}, {"enter one of the keys indicated, or D for done", "T\r"}, {"enter new:", ""}},
         SIGTERM},
        {"live menu, gain",
         capture(),
         {{"", "M"}, {"enter one of the keys indicated, or D for done", "G\r"}, {"enter new:", "2"}},
         0},
        {"live menu, file name",
         capture(),
         {{"", "M"}, {"enter one of the keys indicated, or D for done", "F\r"}, {"was:test.mid  enter new:", "other"}},
         SIGHUP},
        {"live menu itself", capture(), {{"", "M"}, {"enter one of the keys indicated, or D for done", ""}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path() / "test.mid");
        Session s(dir.path(), c.args);
        ASSERT_GT(s.program(), 0);
        for (const auto& [text, keys] : c.steps) {
            if (text.empty()) {
                ASSERT_TRUE(s.wait_for_capture());  // capture runs, with a note for the file
            } else {
                ASSERT_TRUE(s.wait_for(text));
            }
            s.type(keys);
        }
        if (c.signal) {
            kill(s.program(), c.signal);
        } else {
            s.type("\x03");
        }
        EXPECT_EQ(s.wait_exit(), 0) << s.errors();
        EXPECT_TRUE(s.sane());
        expect_take();
        EXPECT_FALSE(fs::exists(dir.path() / "other")) << "the old name stands";
        fs::remove(dir.path() / "pid.txt");
    }
}

// Ctrl-D ends the prompt, then the menu; the keyboard stays live for the quit.
TEST_F(TerminalSignals, CtrlDEndsOnePromptOrMenuAndTheKeysStayLive) {
    Session s(dir.path(), capture());
    ASSERT_GT(s.program(), 0);
    ASSERT_TRUE(s.wait_for_capture());
    s.type("M");
    ASSERT_TRUE(s.wait_for("enter one of the keys indicated, or D for done"));
    s.type("T\r");
    ASSERT_TRUE(s.wait_for("enter new:"));
    s.type("\x04");  // the prompt ends, the old value stands
    ASSERT_TRUE(s.wait_for("enter one of the keys indicated, or D for done"));
    s.type("\x04");                     // the menu is left
    ASSERT_TRUE(s.wait_for_capture());  // capturing again, so single keys again
    s.type("q");
    EXPECT_EQ(s.wait_exit(), 0) << s.errors();
    EXPECT_TRUE(s.sane());
    expect_take();
}

}  // namespace
