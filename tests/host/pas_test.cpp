// The card's mixer utility, run as the built program against links opened by this process and
// by a forked second "Mirelath": what each command does to the card, what is refused, and which
// card a command reaches.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/audioin.h"
#include "platform/host/dos.h"
#include "host/linkdir_fixture.h"
#include "platform/host/mixerlink.h"
#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/dma.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/mixer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using pc::mixer_source;

std::string pas_path() {
    const char* dir = std::getenv("MIRELATH_BUILD_DIR");
    return std::string(dir && *dir ? dir : MIRELATH_BUILD_DIR) + "/pas.exe";
}

struct run_result {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out, err;
};

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Runs pas.exe with `args` as its arguments, the test's environment without MIRELATH_MIXER,
// plus MIRELATH_MIXER=`target` when that is given: as a program run by hand from a terminal.
run_result run_pas(const std::vector<std::string>& args, const std::string& target = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MIRELATH_MIXER=", 15) != 0) env.emplace_back(*e);
    if (!target.empty()) env.push_back("MIRELATH_MIXER=" + target);
    std::vector<char*> envp, argv;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string prog = pas_path();
    std::vector<std::string> words = args;
    argv.push_back(prog.data());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    pid_t pid;
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    run_result r;
    if (rc == 0) {
        // Both pipes are small; the utility writes one line at most.
        r.out = drain(out[0]);
        r.err = drain(err[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    close(err[0]);
    return r;
}

std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        const size_t j = s.find(' ', i);
        const size_t end = j == std::string::npos ? s.size() : j;
        if (end > i) w.push_back(s.substr(i, end - i));
        i = end + 1;
    }
    return w;
}

bool one_line(const std::string& s) { return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1; }

struct levels {
    std::array<int, 6> level{};
    bool mute = false;
    bool operator==(const levels&) const = default;
};

levels now() {
    levels l;
    for (int i = 0; i < 6; ++i) l.level[i] = pc::mixer().level[i];
    l.mute = pc::mixer().mute;
    return l;
}

// fm, pcm, int, ext, speaker, mic
constexpr levels poweron = {{50, 50, 50, 50, 50, 70}, false};

// A second running Mirelath: a forked process with its own link and mixer, which polls its link
// and reports its mixer when asked.
class second_card {
  public:
    second_card() {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            close(down[1]);
            serve(down[0], up[1]);
        }
        close(up[1]);
        close(down[0]);
        from = up[0];
        to = down[1];
        char buf[256] = {};
        size_t n = 0;
        while (n < sizeof buf - 1) {
            const ssize_t got = read(from, buf + n, 1);
            if (got <= 0 || buf[n] == '\n') break;
            ++n;
        }
        buf[n] = 0;
        path = buf;
    }
    ~second_card() {
        if (pid <= 0) return;
        const char q = 'q';
        (void)!write(to, &q, 1);
        close(to);
        close(from);
        int status;
        waitpid(pid, &status, 0);
    }
    // Its mixer after its next instruction boundary.
    levels after_boundary() {
        const char p = 'p';
        levels l;
        if (write(to, &p, 1) != 1) return l;
        size_t n = 0;
        auto* bytes = reinterpret_cast<char*>(&l);
        while (n < sizeof l) {
            const ssize_t got = read(from, bytes + n, sizeof l - n);
            if (got <= 0) break;
            n += static_cast<size_t>(got);
        }
        return l;
    }
    std::string path;

  private:
    [[noreturn]] static void serve(int in, int out) {
        pc::machine_reset();
        pc::mixer_reset();
        std::string error;
        const bool ok = host::mixerlink_open(&error);
        const std::string line = (ok ? host::mixerlink_path() : "") + "\n";
        (void)!write(out, line.data(), line.size());
        for (char c; read(in, &c, 1) == 1 && c == 'p';) {
            pc::boundary();
            const levels l = now();
            (void)!write(out, &l, sizeof l);
        }
        host::mixerlink_close();
        _exit(0);
    }
    pid_t pid = -1;
    int from = -1, to = -1;
};

class Pas : public LinkDirTest {
  protected:
    Pas() : LinkDirTest("pas") {}
    void SetUp() override {
        ASSERT_TRUE(fs::exists(pas_path())) << pas_path() << " missing: build target pas_exe";
        LinkDirTest::SetUp();
    }
    void open_link() {
        std::string error;
        ASSERT_TRUE(host::mixerlink_open(&error)) << error;
    }
};

struct command_case {
    const char* before;  // applied to the power-on state first, so that the command is seen to act
    std::vector<std::string> args;
    levels expected;
};

// The commands the program runs it with (the language itself is the mixer's own business and
// is tested there), and a command handed over as one quoted word.
const command_case commands[] = {
    {"", {"SET", "FM", "TO", "0"}, {{0, 50, 50, 50, 50, 70}, false}},
    {"", {"SET", "PCM", "TO", "0"}, {{50, 0, 50, 50, 50, 70}, false}},
    {"", {"SET", "INT", "TO", "0"}, {{50, 50, 0, 50, 50, 70}, false}},
    {"", {"SET", "EXT", "TO", "0"}, {{50, 50, 50, 0, 50, 70}, false}},
    {"", {"TURN", "MUTE", "ON"}, {{50, 50, 50, 50, 50, 70}, true}},
    {"", {"SET", "SPEAKER", "TO", "0"}, {{50, 50, 50, 50, 0, 70}, false}},
    {"SET MIC TO 5", {"SET", "MIC", "TO", "70"}, {{50, 50, 50, 50, 50, 70}, false}},
    {"SET FM TO 0", {"reset"}, poweron},
    {"TURN MUTE ON", {"TURN", "MUTE", "OFF"}, poweron},
    {"", {"set  mic to\t35"}, {{50, 50, 50, 50, 50, 35}, false}},
};

TEST_F(Pas, EachCommandChangesTheCardAtItsNextBoundary) {
    open_link();
    for (const auto& c : commands) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        pc::mixer_reset();
        std::string error;
        if (*c.before) {
            ASSERT_TRUE(pc::mixer_apply(c.before, error)) << error;
        }
        const levels before = now();
        const run_result r = run_pas(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(now(), before);
        pc::boundary();
        EXPECT_EQ(now(), c.expected);
    }
}

TEST_F(Pas, ResetReturnsToThePowerOnState) {
    open_link();
    for (const char* c : {"SET FM TO 0", "SET PCM TO 1", "SET INT TO 2", "SET EXT TO 3", "TURN MUTE ON",
                          "SET SPEAKER TO 4", "SET MIC TO 5"})
        ASSERT_EQ(run_pas(words_of(c)).status, 0) << c;
    pc::boundary();
    EXPECT_EQ(now(), (levels{{0, 1, 2, 3, 4, 5}, true}));
    ASSERT_EQ(run_pas({"reset"}).status, 0);
    pc::boundary();
    EXPECT_EQ(now(), poweron);
}

TEST_F(Pas, ABadCommandIsOneLineAndExitOneAndReachesNoCard) {
    open_link();
    // One of each way to go wrong is enough here; the mixer's own tests hold the whole table.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"SET", "MIC", "TO", "101"},
        {"SET", "BASS", "TO", "35"},
        {"TURN", "MUTE", "MAYBE"},
        {"RESET", "ALL"},
        {"SET\nMIC", "TO", "x\ny"},  // still one line
    };
    for (const auto& args : bad) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const run_result r = run_pas(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind("pas: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        pc::boundary();
        EXPECT_EQ(now(), poweron);
    }
}

TEST_F(Pas, HelpIsItsUsageAndReachesNoCard) {
    open_link();
    for (const char* h : {"--help", "-h"}) {
        SCOPED_TRACE(h);
        const run_result r = run_pas({h});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("usage: pas.exe COMMAND\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("SET MIC TO n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        pc::boundary();
        EXPECT_EQ(now(), poweron);
    }
}

// A terminal takes DEL and the C1 controls as commands just as it takes the C0 ones.
TEST_F(Pas, ARefusedCommandReachesTheTerminalWithoutControlBytes) {
    open_link();
    const run_result r = run_pas({"SET",
                                  "BASS\x1b[2J\x7f\x9b"
                                  "2J\x85",
                                  "TO", "35"});
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(one_line(r.err)) << r.err;
    for (size_t i = 0; i + 1 < r.err.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(r.err[i]);
        EXPECT_FALSE(b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) << "byte " << int(b) << " at " << i;
    }
    EXPECT_NE(r.err.find("BASS [2J  2J "), std::string::npos) << r.err;
}

TEST_F(Pas, RunAsTheProgramRunsItTheCommandHasActedWhenTheChildIsWaitedFor) {
    open_link();
    // The way the program's mixer calls run it: through the DOS services, which name the link
    // in the child's environment and pass a boundary once the child has ended.
    EXPECT_EQ(host::dos_exec(pas_path(), "SET MIC TO 35"), 0);
    EXPECT_EQ(host::dos_exitcode_of_last_exec(), 0);
    EXPECT_EQ(pc::mixer().level[static_cast<int>(mixer_source::mic)], 35);
    EXPECT_EQ(host::dos_exec(pas_path(), "reset"), 0);
    EXPECT_EQ(now(), poweron);
}

TEST_F(Pas, WithNoCardRunningItSaysSoAndExitsOne) {
    // No directory of links at all.
    run_result r = run_pas({"SET", "MIC", "TO", "35"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("no emulated card running"), std::string::npos) << r.err;

    // Only the link of a program that has ended.
    open_link();
    const std::string path = host::mixerlink_path();
    host::mixerlink_close();
    r = run_pas({"SET", "MIC", "TO", "35"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no emulated card running"), std::string::npos) << r.err;

    // Named, but gone.
    r = run_pas({"SET", "MIC", "TO", "35"}, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("no emulated card running at " + path), std::string::npos) << r.err;
}

TEST_F(Pas, ByHandItFindsTheOneCardRunningAndTidiesLinksLeftBehind) {
    // A link left by a program that was killed: a socket file nobody holds.
    const fs::path dir = root / "mirelath";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    const std::string stale = (dir / "999999998.sock").string();
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
        const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(s);
    }
    second_card other;
    ASSERT_FALSE(other.path.empty());
    const run_result r = run_pas({"SET", "MIC", "TO", "35"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(other.after_boundary(), (levels{{50, 50, 50, 50, 50, 35}, false}));
}

TEST_F(Pas, OnlyTheNamedCardOfTwoRunningChanges) {
    open_link();
    second_card other;
    ASSERT_FALSE(other.path.empty());
    ASSERT_NE(other.path, host::mixerlink_path());

    // Named in the environment, as each program names its own link to its children.
    run_result r = run_pas({"SET", "MIC", "TO", "10"}, other.path);
    EXPECT_EQ(r.status, 0) << r.err;
    pc::boundary();
    EXPECT_EQ(now(), poweron);
    EXPECT_EQ(other.after_boundary(), (levels{{50, 50, 50, 50, 50, 10}, false}));

    EXPECT_EQ(host::dos_exec(pas_path(), "TURN MUTE ON"), 0);
    EXPECT_EQ(now(), (levels{{50, 50, 50, 50, 50, 70}, true}));
    EXPECT_EQ(other.after_boundary(), (levels{{50, 50, 50, 50, 50, 10}, false}));

    // By hand with both running: it will not guess.
    r = run_pas({"RESET"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(host::mixerlink_path()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(other.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MIRELATH_MIXER"), std::string::npos) << r.err;
    pc::boundary();
    EXPECT_TRUE(pc::mixer().mute);
    EXPECT_EQ(other.after_boundary(), (levels{{50, 50, 50, 50, 50, 10}, false}));
}

// The tone generator, counting the samples the card has taken from it.
class counted_tone : public pc::card_input {
  public:
    counted_tone() {
        std::string error;
        tone = host::open_tone_input(440.0, 0.0, error);
    }
    void set_rate(double hz) override { tone->set_rate(hz); }
    void start() override { tone->start(); }
    void read(float* out, size_t n) override {
        tone->read(out, n);
        taken += n;
    }
    std::unique_ptr<host::audio_input> tone;
    size_t taken = 0;
};

// `n` 16-bit samples of a fresh 440 Hz tone, captured by the card at 8000 Hz by DMA into
// emulated memory, the way the program sets it going.
std::vector<int16_t> capture_tone(size_t n) {
    constexpr uint32_t ring = 0x20000;  // page 2, offset 0
    counted_tone tone;
    pc::card_install(pc::card_options{1, 10}, &tone);
    std::memset(pc::memory() + ring, 0, 2 * n + 64);
    pc::outb(0x0A, 0x05);  // mask channel 1
    pc::outb(0x0B, 0x55);  // single, auto-initialise, write, channel 1
    pc::outb(0x0C, 0);
    pc::outb(0x02, 0x00);
    pc::outb(0x02, 0x00);
    const uint16_t count = static_cast<uint16_t>(2 * n + 63);
    pc::outb(0x03, static_cast<uint8_t>(count & 0xFF));
    pc::outb(0x03, static_cast<uint8_t>(count >> 8));
    pc::outb(0x83, 0x02);
    pc::outb(0x0A, 0x01);    // unmask channel 1
    pc::outb(0x1389, 0x04);  // 16-bit samples
    pc::outb(0x138B, 0x36);  // counter 0: sample clock, low then high byte, square wave
    const uint16_t div = static_cast<uint16_t>(pc::card_timer_clock / 8000);
    pc::outb(0x1388, static_cast<uint8_t>(div & 0xFF));
    pc::outb(0x1388, static_cast<uint8_t>(div >> 8));
    pc::outb(0x0F8A, 0xE0);                                                  // DMA, PCM, mono; capture
    pc::outb(0x0B8A, static_cast<uint8_t>(pc::card_poweron_filter | 0x40));  // open the clock
    while (tone.taken < n) pc::boundary();
    pc::outb(0x0B8A, pc::card_poweron_filter);
    pc::card_remove();
    std::vector<int16_t> s(n);
    std::memcpy(s.data(), pc::memory() + ring, 2 * n);
    return s;
}

TEST_F(Pas, MicAt35HalvesTheSamplesTheCardDeliversForATone) {
    pc::dma_install();
    open_link();
    ASSERT_EQ(run_pas({"SET", "MIC", "TO", "70"}).status, 0);  // unity: the start-up level
    const std::vector<int16_t> unity = capture_tone(1000);
    ASSERT_EQ(run_pas({"SET", "MIC", "TO", "35"}).status, 0);
    const std::vector<int16_t> half = capture_tone(1000);
    int peak_unity = 0, peak_half = 0;
    for (size_t i = 0; i < unity.size(); ++i) {
        // Each is rounded to whole steps on its own, so halves may differ by one step.
        EXPECT_NEAR(half[i], unity[i] / 2.0, 1.0) << "sample " << i;
        peak_unity = std::max(peak_unity, std::abs(int{unity[i]}));
        peak_half = std::max(peak_half, std::abs(int{half[i]}));
    }
    // The tone is at half of full scale: 16383 at unity, about 8192 at 35.
    EXPECT_NEAR(peak_unity, 16383, 200);
    EXPECT_NEAR(peak_half, 8192, 100);
    pc::dma_remove();
}

}  // namespace
