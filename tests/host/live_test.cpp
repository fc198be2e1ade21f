// The whole program on live paths: without any sound device, and (with servers the tests
// start themselves) capturing through PulseAudio and sending through a JACK MIDI port.
#include <gtest/gtest.h>
#include <sys/wait.h>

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
    scoped_tempdir dir{"live"};
};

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

}  // namespace
