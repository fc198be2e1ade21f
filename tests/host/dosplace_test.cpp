// Where the MIDI file can go: whether a file can be written at a place, found out without leaving
// anything there, and a temporary file of a name of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/host/dos.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class DosPlace : public ::testing::Test {
  protected:
    static void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }
    testsupport::scoped_tempdir dir{"dosplace"};
};

// Whether a file can be written is asked of the place itself, and nothing is left there.
TEST_F(DosPlace, WhetherAFileCanBeWrittenLeavesNothingBehind) {
    touch(dir.path() / "old.mid", "earlier");
    touch(dir.path() / "plain");
    ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("nodir/x.mid", dir.path() / "dangling.mid");
    const long name_max = pathconf(".", _PC_NAME_MAX);
    ASSERT_GT(name_max, 4);
    const struct {
        std::string name;
        int code;
    } cases[] = {
        {"new.mid", 0},
        {"old.mid", 0},
        {"pipe", 0},  // written in place when the time comes
        {"-", 0},     // standard output
        {std::string(static_cast<size_t>(name_max), 'n'), 0},
        {"", ENOENT},
        {"nodir/x.mid", ENOENT},
        {"dangling.mid", ENOENT},
        {"plain/x.mid", ENOTDIR},
        {".", EISDIR},
        {dir.path().string(), EISDIR},
        {std::string(static_cast<size_t>(name_max) + 1, 'n'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host::dos_cancreate(c.name), c.code);
    }
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"dangling.mid", "old.mid", "pipe", "plain"}));
    std::ifstream in(dir.path() / "old.mid");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
}

// A temporary file of a name of its own: new and empty each time, in TMPDIR.
TEST_F(DosPlace, ATemporaryFileHasANameOfItsOwn) {
    const char* before = std::getenv("TMPDIR");
    const std::string old_tmp = before ? before : "";
    fs::create_directory(dir.path() / "a");
    setenv("TMPDIR", (dir.path() / "a").c_str(), 1);
    std::string first, second;
    EXPECT_EQ(host::dos_createtemp("take-", ".mid", first), 0);
    EXPECT_EQ(host::dos_createtemp("take-", ".mid", second), 0);
    setenv("TMPDIR", (dir.path() / "missing").c_str(), 1);
    std::string none;
    EXPECT_EQ(host::dos_createtemp("take-", ".mid", none), ENOENT);
    if (old_tmp.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", old_tmp.c_str(), 1);
    }
    EXPECT_NE(first, second);
    EXPECT_EQ(none, "");
    for (const std::string& f : {first, second}) {
        SCOPED_TRACE(f);
        const fs::path p(f);
        EXPECT_EQ(p.parent_path(), dir.path() / "a");
        EXPECT_EQ(p.filename().string().rfind("take-", 0), 0u);
        EXPECT_EQ(p.extension(), ".mid");
        EXPECT_EQ(p.filename().string().size(), 5u + 6u + 4u);
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(fs::file_size(p), 0u);
    }
}

}  // namespace
