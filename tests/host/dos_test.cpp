/*
 * Checks the host's DOS-style file layer against the real file system: path search and expansion,
 * running child programs, block writes, replacing a file, and the command line. The fixture gives
 * each test its own scratch tree and makes a folder inside it current, so bare names such as
 * "f.bin" land there. The layer keeps process-wide state, namely injected write failures, the
 * program folder, the child's environment and the arguments, which a test sets before the calls
 * that depend on it. State that could disturb a later test is put back by the test or by the
 * fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/dos.h"

namespace fs = std::filesystem;

namespace {

class Dos : public ::testing::Test {
  protected:
    void SetUp() override {
        old = fs::current_path();
        // The process id keeps test processes running at the same time out of each other's trees.
        dir = fs::temp_directory_path() / ("mirelath-dos-" + std::to_string(getpid()));
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        fs::create_directories(dir / "cwd");
        fs::current_path(dir / "cwd");
    }
    void TearDown() override {
        // Leave the tree before deleting it: a process whose current folder is gone would make the
        // next SetUp fail in current_path().
        fs::current_path(old);
        fs::remove_all(dir);
        // An injected failure outlives the test that set it, and this also runs when an ASSERT
        // ends a test early.
        host::dos_fail_writes(0);
    }
    static void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }
    fs::path old, dir;
};

TEST_F(Dos, SearchTakesTheCurrentDirectoryFirstThenPathInOrder) {
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    // The files appear in reverse order of priority, so each new one has to win over those already
    // there: b, then a, then the current folder, whose hit comes back as the bare name.
    touch(dir / "b" / "tool");
    EXPECT_EQ(host::dos_fsearch("tool", a + ":" + b), b + "/tool");  // separator added
    touch(dir / "a" / "tool");
    EXPECT_EQ(host::dos_fsearch("tool", a + "/:" + b), a + "/tool");  // trailing one kept
    touch(dir / "cwd" / "tool");
    EXPECT_EQ(host::dos_fsearch("tool", a + ":" + b), "tool");
    fs::create_directories(dir / "a" / "sub");
    EXPECT_EQ(host::dos_fsearch("sub", a), "");  // a directory is not a hit
    EXPECT_EQ(host::dos_fsearch("none", a + "::" + b), "");
}

TEST_F(Dos, PathEndsWithTheProgramsOwnFolder) {
    EXPECT_EQ(host::dos_executable_dir(), fs::canonical("/proc/self/exe").parent_path().string());
    const std::string own = (dir / "own").string();
    fs::create_directories(own);
    const char* saved = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string old_path = saved ? saved : "";
    setenv("PATH", "/usr/bin:/bin", 1);
    EXPECT_EQ(host::dos_getenv("PATH"), "/usr/bin:/bin");  // none set
    host::dos_set_program_dir(own);
    // The data folder is derived from the program folder by replacing its last part: dir/own gives
    // dir/share/mirelath.
    const std::string data = (dir / "share" / "mirelath").string();
    EXPECT_EQ(host::dos_getenv("PATH"), "/usr/bin:/bin:" + own + ":" + data);
    unsetenv("PATH");
    // With no PATH at all the result starts with the program's folder, without a leading colon
    // that would form an empty entry.
    EXPECT_EQ(host::dos_getenv("PATH"), own + ":" + data);
    EXPECT_EQ(host::dos_getenv("HOME"), std::getenv("HOME") ? std::getenv("HOME") : "");

    // The program's own file is found from anywhere, after the user's copy along PATH and
    // the one in the current folder.
    const std::string a = (dir / "a").string();
    setenv("PATH", a.c_str(), 1);
    touch(fs::path(own) / "tool");
    EXPECT_EQ(host::dos_fsearch("tool", host::dos_getenv("PATH")), own + "/tool");
    touch(dir / "a" / "tool");
    EXPECT_EQ(host::dos_fsearch("tool", host::dos_getenv("PATH")), a + "/tool");
    touch(dir / "cwd" / "tool");
    EXPECT_EQ(host::dos_fsearch("tool", host::dos_getenv("PATH")), "tool");
    // An installed program's data folder comes after its own folder.
    fs::create_directories(data);
    touch(fs::path(data) / "data");
    EXPECT_EQ(host::dos_fsearch("data", host::dos_getenv("PATH")), data + "/data");
    touch(fs::path(own) / "data");
    EXPECT_EQ(host::dos_fsearch("data", host::dos_getenv("PATH")), own + "/data");
    // Clears the process-wide program folder, so that later reads of PATH get no folders appended.
    host::dos_set_program_dir("");
    setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Dos, AnInstalledProgramsDataLiesBesideItsBinFolder) {
    // The cases cover a trailing slash, which must not count as an empty last part, and a bin
    // folder directly under the root, which must not give a double slash.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin", "/usr/share/mirelath"},
        {"/opt/m/bin/", "/opt/m/share/mirelath"},
        {"/home/u/.local/bin", "/home/u/.local/share/mirelath"},
        {"/bin", "/share/mirelath"},
    };
    for (const auto& [exe_dir, data] : cases) {
        SCOPED_TRACE(exe_dir);
        EXPECT_EQ(host::installed_data_dir(exe_dir), data);
    }
}

TEST_F(Dos, ExpandAndSplit) {
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(host::dos_fexpand("x.mid"), cwd + "/x.mid");
    EXPECT_EQ(host::dos_fexpand("/p/./q/../r"), "/p/r");
    // The host's limit, not the original machine's 79 characters.
    const std::string deep = "/" + std::string(100, 'z') + "/" + std::string(100, 'y') + "/EGAVGA.BGI";
    EXPECT_EQ(host::dos_fexpand(deep), deep);
    // The input is 5001 characters long; a path over the limit is cut to PATH_MAX - 1, which
    // leaves room for the terminating null within PATH_MAX.
    EXPECT_EQ(host::dos_fexpand("/" + std::string(5000, 'z')).size(), static_cast<size_t>(PATH_MAX - 1));
    std::string d, n, e;
    host::dos_fsplit("/usr/lib/EGAVGA.BGI", d, n, e);
    EXPECT_EQ(d, "/usr/lib/");
    EXPECT_EQ(n, "EGAVGA");
    EXPECT_EQ(e, ".BGI");
    host::dos_fsplit("noext", d, n, e);
    EXPECT_EQ(d, "");
    EXPECT_EQ(n, "noext");
    EXPECT_EQ(e, "");
}

TEST_F(Dos, ExecPassesTheCommandWordByWordWithoutAShell) {
    const fs::path prog = dir / "a" / "child";
    const fs::path out = dir / "out.txt";
    // The child writes each argument in brackets on its own line, then the variable it inherited,
    // and exits with 3, so the file shows exactly where the words were split.
    touch(prog, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + out.string() + "\necho \"$CHILD_LINK\" >> " +
                    out.string() + "\nexit 3\n");
    fs::permissions(prog, fs::perms::owner_all);
    host::dos_set_child_env("CHILD_LINK", "here");
    // The 0 says only that the child ran; its own status, 3, is fetched separately. A shell would
    // have cut the command at the semicolon and expanded $(x), whereas here both arrive as plain
    // text in the fourth word.
    EXPECT_EQ(host::dos_exec(prog.string(), "SET MIC TO 70;$(x)"), 0);
    host::dos_set_child_env("CHILD_LINK", "");
    EXPECT_EQ(host::dos_exitcode_of_last_exec(), 3);
    std::ifstream in(out);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "[SET]\n[MIC]\n[TO]\n[70;$(x)]\nhere\n");
    EXPECT_EQ(host::dos_exec((dir / "missing").string(), "x"), 2);
    touch(dir / "a" / "plain");
    // The file exists but touch gives it no execute permission, so the result differs from the 2
    // for a missing file.
    EXPECT_EQ(host::dos_exec((dir / "a" / "plain").string(), "x"), 5);
}

TEST_F(Dos, FilesAndInjectedFailures) {
    host::dosfile f;
    ASSERT_EQ(host::dos_rewrite(f, "f.bin"), 0);
    uint32_t w = 0;
    EXPECT_EQ(host::dos_blockwrite(f, "abcdef", 6, w), 0);
    EXPECT_EQ(w, 6u);
    // Two more bytes are let through before error 28. The write of 4 therefore returns 0 with a
    // count of 2, and the error shows only on the next write, so callers must compare the count as
    // well as the result.
    host::dos_fail_writes(28, 2);
    EXPECT_EQ(host::dos_blockwrite(f, "ghij", 4, w), 0);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(host::dos_blockwrite(f, "ij", 2, w), 28);
    // With the third argument true, a write that stores nothing still returns 0, and the count is
    // the only sign of failure.
    host::dos_fail_writes(28, 0, true);
    EXPECT_EQ(host::dos_blockwrite(f, "ij", 2, w), 0);
    EXPECT_EQ(w, 0u);
    host::dos_fail_writes(0);
    EXPECT_EQ(host::dos_close(f), 0);
    // 6 bytes from the first write and 2 from the partial one; the failed writes added nothing.
    EXPECT_EQ(fs::file_size("f.bin"), 8u);
    EXPECT_EQ(host::dos_rename("f.bin", "g.bin"), 0);
    EXPECT_TRUE(host::dos_exists("g.bin"));
    EXPECT_EQ(host::dos_erase("g.bin"), 0);
    EXPECT_EQ(host::dos_rewrite(f, (dir / "nodir" / "x").string()), ENOENT);
    EXPECT_EQ(host::dos_errortext(ENOENT), "No such file or directory");
}

// Two writers of one name at once each get a private file of their own beside it; the target
// changes only when one commits, and a discarded one leaves nothing behind.
TEST_F(Dos, AReplacementIsPrivateAndUniqueUntilCommitted) {
    touch("out.mid", "old");
    // A mode that is neither the private 0600 nor the usual mode of a new file, so the check after
    // the commit can tell that it was carried over from the old file.
    fs::permissions("out.mid", fs::perms(0604));
    host::dosreplacement a, b;
    ASSERT_EQ(host::dos_rewrite_beside(a, "out.mid"), 0);
    ASSERT_EQ(host::dos_rewrite_beside(b, "out.mid"), 0);
    EXPECT_NE(a.temp, b.temp);
    for (const host::dosreplacement* r : {&a, &b}) {
        const fs::path t = r->temp;
        EXPECT_EQ(fs::absolute(t).parent_path(), fs::current_path()) << t;
        EXPECT_EQ(fs::status(t).permissions(), fs::perms(0600)) << t;  // nobody else's while written
    }
    uint32_t w = 0;
    EXPECT_EQ(host::dos_blockwrite(a.file, "new", 3, w), 0);
    EXPECT_EQ(host::dos_blockwrite(b.file, "other", 5, w), 0);
    std::ifstream before("out.mid");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(before)), {}), "old");
    EXPECT_EQ(host::dos_commit(a), 0);
    host::dos_discard(b);
    std::ifstream after("out.mid");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), "new");
    EXPECT_EQ(fs::status("out.mid").permissions(), fs::perms(0604));  // the old file's mode
    // Only the target is left: the commit used up one private file and the discard removed the
    // other.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"out.mid"});

    // A new file gets the mode any new file gets here.
    const mode_t mask = umask(022);
    host::dosreplacement c;
    ASSERT_EQ(host::dos_rewrite_beside(c, "fresh.mid"), 0);
    EXPECT_EQ(host::dos_commit(c), 0);
    umask(mask);
    EXPECT_EQ(fs::status("fresh.mid").permissions(), fs::perms(0644));
    // A loop of links is refused before anything is written.
    fs::create_symlink("loop2", "loop1");
    fs::create_symlink("loop1", "loop2");
    host::dosreplacement d;
    EXPECT_EQ(host::dos_rewrite_beside(d, "loop1"), ELOOP);
}

TEST(DosArgs, TheCommandLineCountsWordsSeparatedByBlanksOrControlCharacters) {
    // Words are counted over the whole list, not per element: "a b" gives two, the empty and blank
    // elements none, "c\td" two and "e" one. That makes five, with "d" the fourth.
    host::dos_set_args({"a b", "", "  ", "c\td", "e"});
    EXPECT_EQ(host::dos_paramcount(), 5);
    EXPECT_EQ(host::dos_paramstr(4), "d");
    host::dos_set_args({"", " "});
    EXPECT_EQ(host::dos_paramcount(), 0);
    // An index past the last word gives an empty string.
    EXPECT_EQ(host::dos_paramstr(1), "");
}

}  // namespace
