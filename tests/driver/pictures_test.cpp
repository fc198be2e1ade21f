// The pictures a run writes beside its MIDI file, as a user gets them from the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;

struct run_result {
    int status;
    std::string err;
};

class Pictures : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
    }
    // Runs mirelath with `args` in the temporary folder, input from /dev/null. A `file_limit`
    // above 0 caps every file it writes at that many bytes, with the signal that limit raises
    // ignored, so that a write past it fails as on a full disk.
    run_result run(const std::vector<std::string>& args, rlim_t file_limit = 0) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(99);
            setenv("PATH", (build + ":/usr/bin:/bin").c_str(), 1);
            setenv("SDL_AUDIODRIVER", "none", 1);
            setenv("SDL_VIDEODRIVER", "none", 1);
            if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) ||
                !freopen("err.txt", "w", stderr))
                _exit(98);
            if (file_limit > 0) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit lim{file_limit, file_limit};
                if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(96);
            }
            std::vector<char*> argv{const_cast<char*>("mirelath")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv((build + "/mirelath").c_str(), argv.data());
            _exit(97);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, scoped_tempdir::read(dir.path() / "err.txt")};
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename();
            if (n[0] == '.') names.push_back(n);
        }
        return names;
    }
    scoped_tempdir dir{"pictures"};
};

// A screen picture that does not fit (here a file-size limit below its size, which the MIDI
// file of a second's tone stays under) leaves the picture there was, says why, and fails the
// run; the MIDI file is written all the same.
TEST_F(Pictures, AScreenPictureThatCannotBeWrittenLeavesTheOldOneAndFailsTheRun) {
    const std::string old(5000, 'p');
    std::ofstream(dir.path() / "x.png") << old;
    const run_result r = run({"--input", "tone:440:1", "--display", "none", "--png", "x.png"}, 1024);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("mirelath: cannot write x.png: File too large\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrote test.mid"), std::string::npos) << r.err;
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "x.png"), old);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    const run_result ok = run({"--input", "tone:440:1", "--display", "none", "--png", "x.png"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "x.png").substr(1, 3), "PNG");
}

}  // namespace
