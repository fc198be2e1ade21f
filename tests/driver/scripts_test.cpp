// The README's two commands on a machine where something is missing, and where all is there:
// each script installs what is missing first, and says nothing when nothing is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

// The scripts are run from this tree, while run() makes the temporary directory the current one.
const std::string source = MIRELATH_SOURCE_DIR;

class Scripts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
        bin = dir.path() / "bin";
        fs::create_directory(bin);
        log = dir.path() / "log.txt";
        // Stand-ins for the package tools and the build: each notes its call; the package
        // database says a package is installed unless MISSING names it; the build stops there.
        const std::string note = "echo \"$(basename \"$0\") $*\" >> '" + log.string() + "'";
        // The empty loop leaves the final argument in $last, taken as the package name. Spaces on
        // both sides make the match a whole word: with MISSING='libsoxr-dev midicsv', a query for
        // libsoxr still answers installed.
        scoped_tempdir::write_script(
            bin / "dpkg-query",
            "for last; do :; done\n"
            "case \" $MISSING \" in *\" $last \"*) printf 'unknown ok not-installed'; exit 1;; esac\n"
            "printf 'install ok installed'");
        scoped_tempdir::write_script(bin / "apt-get", note);
        scoped_tempdir::write_script(bin / "sudo", "exec \"$@\"");
        scoped_tempdir::write_script(bin / "cmake", note + "\nexit 1");
    }
    struct result {
        std::string out, err, log;
    };
    // Runs one script to its end and returns its two streams and the call log. The log is only
    // appended to, so a caller that runs more than once must remove it between runs. Input comes
    // from /dev/null, so a question would meet end of file instead of hanging the test.
    result run(const std::string& script, const std::string& missing, int* status = nullptr) {
        const std::string cmd = "cd '" + dir.path().string() + "' && env PATH='" + bin.string() +
                                ":/usr/bin:/bin' MISSING='" + missing + "' bash '" + source + "/scripts/" + script +
                                "' >out.txt 2>err.txt </dev/null";
        const int rc = std::system(cmd.c_str());
        // A bash that died of a signal has no exit code and is given as -1.
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return {scoped_tempdir::read(dir.path() / "out.txt"), scoped_tempdir::read(dir.path() / "err.txt"),
                scoped_tempdir::read(log)};
    }
    scoped_tempdir dir{"scripts"};
    fs::path bin, log;
};

TEST_F(Scripts, WithEverythingThereTheSetUpIsSilentAndInstallsNothing) {
    const std::string cmd = "env PATH='" + bin.string() + ":/usr/bin:/bin' MISSING='' bash '" + source +
                            "/scripts/setup.sh' --if-missing >'" + (dir.path() / "o.txt").string() + "' 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "o.txt"), "");
    // The log comes into being with the first noted call, so its absence shows that neither
    // apt-get nor cmake ran.
    EXPECT_FALSE(fs::exists(log));
    for (const char* script : {"run-example.sh", "test.sh"}) {
        fs::remove(log);
        const result r = run(script, "");
        // Searching backwards from position 0 can match only at the start, so nothing may be
        // logged before cmake.
        EXPECT_EQ(r.log.rfind("cmake -S ", 0), 0u) << script << ": " << r.log;  // straight to the build
        EXPECT_EQ(r.log.find("apt-get"), std::string::npos) << script << ": " << r.log;
    }
}

TEST_F(Scripts, EachCommandInstallsWhatIsMissingBeforeItBuilds) {
    for (const char* script : {"run-example.sh", "test.sh"}) {
        SCOPED_TRACE(script);
        fs::remove(log);
        const result r = run(script, "libsoxr-dev midicsv");
        const size_t update = r.log.find("apt-get update\n");
        const size_t install = r.log.find("apt-get install -y --no-install-recommends build-essential ");
        const size_t build = r.log.find("cmake -S ");
        // These must stop the test: npos is the largest size_t, so a build that never ran would
        // still satisfy the order check below.
        ASSERT_NE(update, std::string::npos) << r.log;
        ASSERT_NE(install, std::string::npos) << r.log;
        ASSERT_NE(build, std::string::npos) << r.log;
        EXPECT_LT(update, install);
        EXPECT_LT(install, build);
        // The space after the name means that another argument follows it on the install line.
        EXPECT_NE(r.log.find(" libsoxr-dev "), std::string::npos) << r.log;
        EXPECT_NE(r.err.find("installing what is missing (libsoxr-dev midicsv)"), std::string::npos) << r.err;
    }
}

// A failing first build does not keep the sanitizer build from running: both results are
// printed, and the script fails when either failed.
TEST_F(Scripts, TheTestsRunInBothBuildsWhicheverFails) {
    const std::string note = "echo \"$(basename \"$0\") $*\" >> '" + log.string() + "'";
    struct Case {
        const char* name;
        const char* cmake;  // the stand-in's end: which builds fail
        int status;
        const char* normal;
        const char* sanitizer;
    };
    // The spaces in the patterns tell the two directories apart: "-B build-asan " does not contain
    // " build ", so failing one build leaves the other alone.
    const Case cases[] = {
        {"the normal build fails", "case \" $* \" in *\" build \"*) exit 1;; esac", 1, "normal build: FAILED",
         "sanitizer build: passed"},
        {"the sanitizer build fails", "case \" $* \" in *\" build-asan \"*) exit 1;; esac", 1, "normal build: passed",
         "sanitizer build: FAILED"},
        {"both pass", "exit 0", 0, "normal build: passed", "sanitizer build: passed"},
    };
    scoped_tempdir::write_script(bin / "ctest", note);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        // This replaces the cmake from SetUp, which always fails. A case statement without a match
        // returns 0, so the other build succeeds.
        scoped_tempdir::write_script(bin / "cmake", note + "\n" + c.cmake);
        int status = -1;
        const result r = run("test.sh", "", &status);
        EXPECT_EQ(status, c.status) << r.out << r.err;
        EXPECT_NE(r.log.find("cmake -S . -B build-asan "), std::string::npos) << r.log;
        EXPECT_NE(r.out.find(c.normal), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.sanitizer), std::string::npos) << r.out;
        // The two sides are compared as booleans: the closing message has to appear when the
        // status is 0 and be absent when it is 1.
        EXPECT_EQ(r.out.find("all tests passed") != std::string::npos, c.status == 0) << r.out;
    }
}

}  // namespace
