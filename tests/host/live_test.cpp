// The whole program on live paths: without any sound device, and (with servers the tests
// start themselves) capturing through PulseAudio and sending through a JACK MIDI port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/soundservers.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;

struct run_result {
    int status;
    std::string out, err;
};

class LiveProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
    }
    // Runs mirelath in the temporary directory with `env` (-u NAME words first, then
    // NAME=VALUE words) added.
    run_result run(const std::string& args, const std::string& env = "") {
        const std::string cmd = "cd '" + dir.path().string() + "' && env " + env + " PATH='" +
                                build + ":/usr/bin:/bin' SDL_VIDEODRIVER=none '" + build +
                                "/mirelath' --display none " + args +
                                " >out.txt 2>err.txt </dev/null";
        const int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, scoped_tempdir::read(dir.path() / "out.txt"),
                scoped_tempdir::read(dir.path() / "err.txt")};
    }
    // Starts mirelath in the temporary directory; its pid. Its output goes to out.txt and
    // err.txt there.
    pid_t start(const std::string& args) {
        return testsupport::spawn_logged(
            {"sh", "-c",
             "cd '" + dir.path().string() + "' && PATH='" + build +
                 ":/usr/bin:/bin' SDL_VIDEODRIVER=none exec '" + build + "/mirelath' --display none " +
                 args + " >out.txt 2>err.txt </dev/null"},
            "");
    }
    // Stops it as the operator would (SIGINT, which writes the file) and waits for its end.
    run_result stop(pid_t pid) {
        kill(pid, SIGINT);
        int st = 0;
        waitpid(pid, &st, 0);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, scoped_tempdir::read(dir.path() / "out.txt"),
                scoped_tempdir::read(dir.path() / "err.txt")};
    }
    std::string tones(const std::string& name, const std::string& notes, int rate) {
        const std::string cmd = "'" + build + "/make_tones' '" + (dir.path() / name).string() +
                                "' " + std::to_string(rate) + " " + notes + " >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return (dir.path() / name).string();
    }
    std::string csv(const std::string& mid) {
        const std::string cmd = "midicsv '" + (dir.path() / mid).string() + "' > '" +
                                (dir.path() / "csv.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "midicsv refused " << mid;
        return scoped_tempdir::read(dir.path() / "csv.txt");
    }
    scoped_tempdir dir{"live"};
};

// Waits (at most 10 s) until the sound server has a capture stream: the program listens.
bool wait_for_capture_stream() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string out = testsupport::output_of({"pactl", "list", "short", "source-outputs"});
        if (!out.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A machine without sound: no card for ALSA, no PulseAudio or JACK server to reach. SDL either
// tries its back ends in turn or is told which one to use; either way the sound libraries'
// own diagnostics stay off the terminal and one line says what to do instead.
TEST_F(LiveProgram, WithoutSoundOneHelpfulLine) {
    const std::string nothing =
        "ALSA_CARD=mirelath_no_such_card PULSE_SERVER=unix:/nonexistent/mirelath "
        "JACK_DEFAULT_SERVER=mirelath-none ";
    struct Case {
        const char* args;
        const char* env;
        int status;
    };
    const Case cases[] = {
        {"", "-u SDL_AUDIODRIVER", 1},
        {"", "SDL_AUDIODRIVER=alsa", 1},
        {"--input live", "-u SDL_AUDIODRIVER", 1},
        {"--input live", "SDL_AUDIODRIVER=alsa", 1},
        {"--input live:hw9", "SDL_AUDIODRIVER=alsa", 1},
        {"--input=live:hw9", "-u SDL_AUDIODRIVER", 1},
    };
    for (const Case& c : cases) {
        const run_result r = run(c.args, std::string(c.env) + " " + nothing);
        const std::string what = std::string(c.args) + " with " + c.env;
        EXPECT_EQ(r.status, c.status) << what;
        ASSERT_FALSE(r.err.empty()) << what;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ":\n" << r.err;
        EXPECT_EQ(r.err.rfind("mirelath: ", 0), 0u) << what << ":\n" << r.err;
        EXPECT_NE(r.err.find("--input FILE"), std::string::npos) << what << ":\n" << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << what << ":\n" << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "test.mid")) << what;
    }
}

// Live capture through a real sound server: a tone played into PulseAudio's null sink is
// heard on its monitor, the default source, through SDL's PulseAudio back end.
TEST_F(LiveProgram, AToneThroughTheSoundServerIsItsNote) {
    testsupport::pulse_server pulse;
    if (!pulse.start()) GTEST_SKIP() << "no PulseAudio server for the test: " << pulse.reason();
    const std::string a4 = tones("a4.wav", "0:0.3,69:1.5,0:0.3", 48000);
    const pid_t pid = start("--input live");
    ASSERT_TRUE(wait_for_capture_stream()) << pulse.log();
    const pid_t player = pulse.play(a4);
    ASSERT_GT(player, 0);
    int st = 0;
    waitpid(player, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "paplay failed";
    const run_result r = stop(pid);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string events = csv("test.mid");
    EXPECT_NE(events.find("Note_on_c, 0, 69,"), std::string::npos) << events;
    EXPECT_NE(events.find("Note_off_c, 0, 69,"), std::string::npos) << events;
}

}  // namespace
