// The whole program against an outside that stops answering: a pipe whose writer stalls, a sound
// server that never answers or freezes during a run. A quit still ends the run with the file,
// and the run ends by itself when it can go no further; a fatal signal leaves no link behind.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/jackreceiver.h"
#include "support/soundservers.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;
using namespace std::chrono_literals;

namespace {

const std::string build = MIRELATH_BUILD_DIR;
// For a sanitizer build: leaks of the sound libraries that are not the program's.
const std::string lsan =
    "LSAN_OPTIONS=suppressions='" + std::string(MIRELATH_SOURCE_DIR) + "/tests/support/lsan-soundlibs.supp'";

void put_le(std::string& s, uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// A 16-bit mono WAV header that promises `seconds` at `rate`, and `frames` of a loud square
// wave after it.
std::string wav_start(uint32_t rate, uint32_t seconds, uint32_t frames) {
    std::string w = "RIFF";
    put_le(w, 36 + rate * seconds * 2, 4);
    w += "WAVEfmt ";
    put_le(w, 16, 4);
    put_le(w, 1, 2);
    put_le(w, 1, 2);
    put_le(w, rate, 4);
    put_le(w, rate * 2, 4);
    put_le(w, 2, 2);
    put_le(w, 16, 2);
    w += "data";
    put_le(w, rate * seconds * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) put_le(w, (i / 10) % 2 ? 12000 : static_cast<uint16_t>(-12000), 2);
    return w;
}

class Stalled : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
        if (!fs::exists("/usr/bin/midicsv")) GTEST_SKIP() << "midicsv missing";
        fs::create_directories(dir.path() / "run");
    }
    // Starts mirelath in the temporary directory with `env` (NAME=VALUE words) added, its mixer
    // link in a folder of the test's own; its output goes to out.txt and err.txt there.
    pid_t start(const std::string& args, const std::string& env = "") {
        fs::remove(dir.path() / "err.txt");
        pid_ = testsupport::spawn_logged(
            {"sh", "-c",
             "cd '" + dir.path().string() + "' && PATH='" + build + ":/usr/bin:/bin' XDG_RUNTIME_DIR='" +
                 (dir.path() / "run").string() + "' " + lsan + " SDL_VIDEODRIVER=none " + env + " exec '" + build +
                 "/mirelath' --display none " + args + " >out.txt 2>err.txt </dev/null"},
            "");
        return pid_;
    }
    fs::path link(const char* ending) const {
        return dir.path() / "run" / "mirelath" / (std::to_string(pid_) + ending);
    }
    // Waits until the run has its mixer link, made once it has its console and its signals.
    // The mixer link is made once capture runs: its socket, then its bell.
    bool wait_running() {
        return wait_until([&] { return fs::exists(link(".sock")) && fs::exists(link(".bell")); }, 30s);
    }
    template <class F>
    bool wait_until(F what, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!what()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The program's exit status, or 128 + the signal it died of; -1 when it had not ended
    // after `limit` (it is then killed).
    int wait_exit(std::chrono::seconds limit = 30s) {
        int st = 0;
        if (!wait_until([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, limit)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string err() const { return scoped_tempdir::read(dir.path() / "err.txt"); }
    std::string tones(const std::string& name, const std::string& notes, int rate) const {
        const std::string cmd = "'" + build + "/make_tones' '" + (dir.path() / name).string() + "' " +
                                std::to_string(rate) + " " + notes + " >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return (dir.path() / name).string();
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    bool midicsv_accepts(const std::string& mid) const {
        return std::system(("midicsv '" + (dir.path() / mid).string() + "' >/dev/null 2>&1").c_str()) == 0;
    }
    std::string csv(const std::string& mid) const {
        const std::string cmd =
            "midicsv '" + (dir.path() / mid).string() + "' > '" + (dir.path() / "csv.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "midicsv refused " << mid;
        return scoped_tempdir::read(dir.path() / "csv.txt");
    }
    scoped_tempdir dir{"stall"};
    pid_t pid_ = -1;
};

// A writer that sends the start of a recording into a named pipe and then nothing, keeping the
// pipe open until it is told to go.
class stalling_writer {
  public:
    stalling_writer(const fs::path& fifo, std::string bytes) : fifo_(fifo), bytes_(std::move(bytes)) {
        thread_ = std::thread([this] { run(); });
    }
    ~stalling_writer() {
        go_ = true;
        thread_.join();
    }
    // Everything was written: the reader has taken all but what the pipe holds.
    bool wrote() const { return wrote_; }

  private:
    void run() {
        int fd = -1;
        while (fd < 0 && !go_) {
            fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the program reads
            if (fd < 0) std::this_thread::sleep_for(5ms);
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        size_t at = 0;
        while (at < bytes_.size()) {
            const ssize_t n = ::write(fd, bytes_.data() + at, bytes_.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        wrote_ = at == bytes_.size();
        while (!go_) std::this_thread::sleep_for(5ms);
        close(fd);
    }
    fs::path fifo_;
    std::string bytes_;
    std::thread thread_;
    std::atomic<bool> go_{false}, wrote_{false};
};

// The writer of a named pipe has sent a header and a few seconds, more than the pipe holds, and
// then nothing: the program waits for more, and every quit signal ends the run with the file
// of what was heard, in either analysis.
TEST_F(Stalled, AQuitEndsTheRunOnAPipeWhoseWriterStalls) {
    const struct {
        int sig;
        const char* analysis;
    } cases[] = {{SIGINT, "poles"}, {SIGTERM, "pitch"}, {SIGHUP, "poles"}, {SIGQUIT, "pitch"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + ", " + c.analysis);
        const fs::path fifo = dir.path() / "pipe.wav";
        fs::remove(fifo);
        fs::remove(dir.path() / "test.mid");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        stalling_writer writer(fifo, wav_start(8000, 60, 8000 * 8));
        start(std::string("--input pipe.wav --analysis ") + c.analysis);
        ASSERT_TRUE(wait_running()) << err();
        ASSERT_TRUE(wait_until([&] { return writer.wrote(); }, 30s)) << err();
        kill(pid_, c.sig);
        EXPECT_EQ(wait_exit(), 0) << err();
        EXPECT_NE(err().find("wrote test.mid"), std::string::npos) << err();
        EXPECT_TRUE(midicsv_accepts("test.mid"));
    }
}

// A signal the program does not handle kills it as it always did, and the run's mixer link
// (its socket and its bell) goes with it.
TEST_F(Stalled, AFatalSignalTakesTheMixerLinkAlong) {
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        start("--input tone:440");
        ASSERT_TRUE(wait_running()) << err();
        kill(pid_, sig);
        EXPECT_EQ(wait_exit(), 128 + sig) << err();
        EXPECT_FALSE(fs::exists(link(".sock")));
        EXPECT_FALSE(fs::exists(link(".bell")));
    }
}

// A listening socket where a sound server's would be, that takes connections and never
// answers them.
class silent_server {
  public:
    explicit silent_server(const fs::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~silent_server() {
        for (int c : taken_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    bool listening() const { return fd_ >= 0; }
    // Waits (at most 30 s) for a client to connect, and keeps its connection unanswered.
    bool take_client() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return false;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return false;
        taken_.push_back(c);
        return true;
    }

  private:
    fs::path path_;
    int fd_ = -1;
    std::vector<int> taken_;
};

// No live input after a while, in the one line that says what to do instead; or at once on a
// quit while waiting. Either way no take is started.
void expect_no_live_input(const std::string& err, const std::string& reason) {
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err.rfind("mirelath: ", 0), 0u) << err;
    EXPECT_NE(err.find(reason), std::string::npos) << err;
    EXPECT_NE(err.find("--input FILE"), std::string::npos) << err;
    EXPECT_NE(err.find("--help"), std::string::npos) << err;
}

TEST_F(Stalled, ASoundServerThatNeverAnswersEndsTheStartWithOneLine) {
    const struct {
        const char* args;
        int sig;  // 0: none, the program gives up by itself
        const char* reason;
    } cases[] = {
        {"", 0, "did not answer"},
        {"--input live", SIGINT, "stopped while waiting"},
        {"", SIGTERM, "stopped while waiting"},
        {"--input live", SIGQUIT, "stopped while waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + (c.sig ? std::string(", ") + strsignal(c.sig) : ""));
        // A server of its own for each run: a client it takes is that run's.
        const fs::path sock = dir.path() / ("server" + std::to_string(&c - cases));
        silent_server server(sock);
        ASSERT_TRUE(server.listening());
        start(c.args, "SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:" + sock.string());
        if (c.sig) {
            ASSERT_TRUE(server.take_client()) << err();
            kill(pid_, c.sig);
        }
        EXPECT_EQ(wait_exit(), 1) << err();
        expect_no_live_input(err(), c.reason);
        EXPECT_FALSE(fs::exists(dir.path() / "test.mid"));
    }
}

// A real server stopped before the run starts is one that never answers.
TEST_F(Stalled, AFrozenPulseAudioServerEndsTheStartWithOneLine) {
    testsupport::pulse_server pulse;
    if (!pulse.start()) GTEST_SKIP() << "no PulseAudio server for the test: " << pulse.reason();
    kill(pulse.pid(), SIGSTOP);
    start("--input live");
    const int status = wait_exit();
    kill(pulse.pid(), SIGCONT);
    EXPECT_EQ(status, 1) << err();
    expect_no_live_input(err(), "did not answer");
}

// A JACK server stopped before the run starts: the MIDI port is given up after a while, or at
// once on a quit, in the one line of a port that cannot open, and the run goes on with the file.
TEST_F(Stalled, AFrozenJackServerAtTheStartIsOneLineAndTheRunGoesOn) {
    tones("short.wav", "72:1", 22050);
    const struct {
        int sig;  // 0: none, the program gives up by itself
        const char* reason;
    } cases[] = {{0, "(it did not answer within"}, {SIGINT, "(stopped while waiting for it)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig ? strsignal(c.sig) : "no signal");
        fs::remove(dir.path() / "test.mid");
        testsupport::jack_server jack;
        if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
        kill(jack.pid(), SIGSTOP);
        start("--input short.wav --midi-out jack");
        if (c.sig) {
            ASSERT_TRUE(wait_running()) << err();
            kill(pid_, c.sig);
        }
        const int status = wait_exit();
        kill(jack.pid(), SIGCONT);
        EXPECT_EQ(status, 0) << err();
        const std::string e = err();
        EXPECT_EQ(e.rfind("mirelath: MIDI output: cannot reach JACK " + std::string(c.reason), 0), 0u) << e;
        EXPECT_NE(e.find("going on without it"), std::string::npos) << e;
        EXPECT_NE(e.find("wrote test.mid"), std::string::npos) << e;
        EXPECT_TRUE(midicsv_accepts("test.mid"));
    }
}

// The JACK server stops answering during a run that sends to its MIDI port: the run still
// ends, when its file ends or on a quit, with the file written.
TEST_F(Stalled, AJackServerFrozenDuringARunDoesNotHoldItsEnd) {
    tones("long.wav", "72:60", 22050);
    tones("short.wav", "72:4", 22050);
    const struct {
        const char* input;
        int sig;  // 0: the file ends
    } cases[] = {{"long.wav", SIGINT}, {"long.wav", SIGTERM}, {"short.wav", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.sig ? std::string(", ") + strsignal(c.sig) : ""));
        fs::remove(dir.path() / "test.mid");
        // A server of its own for each run: one that was frozen under a client may not be
        // itself again.
        testsupport::jack_server jack;
        if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
        start(std::string("--input ") + c.input + " --pace real --midi-out jack");
        ASSERT_TRUE(
            wait_until([] { return testsupport::output_of({"jack_lsp"}).find("Mirelath:") != std::string::npos; }, 30s))
            << err();
        kill(jack.pid(), SIGSTOP);
        if (c.sig) kill(pid_, c.sig);
        const int status = wait_exit(60s);
        kill(jack.pid(), SIGCONT);
        EXPECT_EQ(status, 0) << err();
        EXPECT_NE(err().find("wrote test.mid"), std::string::npos) << err();
        EXPECT_TRUE(midicsv_accepts("test.mid"));
    }
}

// The PulseAudio server freezes while a note is being captured: the program says once that
// the device stopped, hears silence from then on at the wall's pace (so the note ends, on the
// MIDI port as in the file), and a quit still ends the run with the file.
TEST_F(Stalled, ASoundServerFrozenDuringCaptureIsSilenceAndTheRunStillEnds) {
    testsupport::pulse_server pulse;
    if (!pulse.start()) GTEST_SKIP() << "no PulseAudio server for the test: " << pulse.reason();
    testsupport::jack_server jack;
    if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
    testsupport::jack_receiver rx;
    const std::string a4 = tones("a4.wav", "69:60", 48000);
    start(std::string("--input live --midi-out jack:") + testsupport::jack_receiver::port);
    ASSERT_TRUE(wait_until(
        [] {
            return !testsupport::output_of({"pactl", "list", "short", "source-outputs"}).empty();
        },
        30s))
        << err();
    const pid_t player = pulse.play(a4);
    ASSERT_GT(player, 0);
    // A note-on of A4, or its end (a note-off, or a note-on of velocity 0).
    auto heard = [&](bool on) {
        for (const auto& m : rx.received()) {
            if (m.size() != 3 || m[1] != 69) continue;
            const bool note_on = (m[0] & 0xF0) == 0x90 && m[2] > 0;
            const bool note_off = (m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0);
            if (on ? note_on : note_off) return true;
        }
        return false;
    };
    const bool began = wait_until([&] { return heard(true); }, 30s);
    kill(pulse.pid(), SIGSTOP);
    const bool ended = wait_until([&] { return heard(false); }, 30s);
    const bool told = wait_until([&] { return err().find("stopped delivering") != std::string::npos; }, 30s);
    kill(pid_, SIGINT);
    const int status = wait_exit();
    kill(pulse.pid(), SIGCONT);
    kill(player, SIGKILL);
    waitpid(player, nullptr, 0);
    ASSERT_TRUE(began) << err();
    EXPECT_TRUE(ended) << err();
    EXPECT_TRUE(told) << err();
    EXPECT_EQ(status, 0) << err();
    EXPECT_EQ(count(err(), "stopped delivering"), 1) << err();
    EXPECT_NE(err().find("wrote test.mid"), std::string::npos) << err();
    const std::string events = csv("test.mid");
    const size_t on = events.find("Note_on_c, 0, 69,");
    ASSERT_NE(on, std::string::npos) << events;
    EXPECT_LT(events.find("Note_off_c, 0, 69,", on), events.find("Control_c, 0, 123")) << events;
}

}  // namespace
