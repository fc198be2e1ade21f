// The built program's MIDI file as a user names it and gets it: -o and its environment variable,
// standard output, the place checked before anything starts, a final write that fails (a full
// disk, a pipe nobody reads, a file-size limit), and what the summary says of the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/midicsv.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::midicsv;
using testsupport::scoped_tempdir;

namespace {

std::string build_dir() {
    const char* env = std::getenv("MIRELATH_BUILD_DIR");
    return env && *env ? env : MIRELATH_BUILD_DIR;
}

struct run_result {
    int status;  // the exit status, or 128 + the signal the program died of
    std::string out, err;
};

// What a run is given besides its arguments.
struct run_setup {
    std::vector<std::string> env;  // "NAME=value", added to the program's environment
    fs::path cwd;                  // the test's folder unless given
    std::string keys;              // standard input
    rlim_t file_size = RLIM_INFINITY;
    bool closed_stdout = false;

    static run_setup with_env(std::vector<std::string> e, fs::path in = {}) {
        run_setup s;
        s.env = std::move(e);
        s.cwd = std::move(in);
        return s;
    }
    static run_setup with_keys(std::string k) {
        run_setup s;
        s.keys = std::move(k);
        return s;
    }
    static run_setup without_stdout() {
        run_setup s;
        s.closed_stdout = true;
        return s;
    }
    static run_setup with_file_size(rlim_t bytes) {
        run_setup s;
        s.file_size = bytes;
        return s;
    }
};

class Output : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
        fs::create_directory(tmp);
    }

    // Runs mirelath with `args` (no shell) in the test's folder, its mixer utility and graphics
    // driver found along PATH, its temporary folder `tmp`. Standard input, output and error are
    // pipes, so that a file-size limit holds for the files the program writes alone.
    run_result run(const std::vector<std::string>& args, const run_setup& s = {}) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {-1, "", "no pipes"};
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir((s.cwd.empty() ? dir.path() : s.cwd).c_str()) != 0) _exit(120);
            setenv("PATH", (dir.path().string() + ":" + build + ":/usr/bin:/bin").c_str(), 1);
            setenv("SDL_AUDIODRIVER", "none", 1);
            setenv("SDL_VIDEODRIVER", "none", 1);
            setenv("TMPDIR", tmp.c_str(), 1);
            unsetenv("MIRELATH_OUTPUT");
            for (const std::string& e : s.env) putenv(const_cast<char*>(e.c_str()));
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            if (s.closed_stdout) close(1);
            const struct rlimit limit = {s.file_size, s.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::vector<char*> argv{const_cast<char*>("mirelath")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv((build + "/mirelath").c_str(), argv.data());
            _exit(121);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (::write(in[1], s.keys.data(), s.keys.size()) != static_cast<ssize_t>(s.keys.size())) ADD_FAILURE();
        close(in[1]);
        run_result r{-1, "", ""};
        drain(out[0], err[0], r.out, r.err);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }
    // Both streams to their ends, whichever fills first.
    static void drain(int a, int b, std::string& into_a, std::string& into_b) {
        struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        std::string* into[2] = {&into_a, &into_b};
        int open = 2;
        while (open > 0 && poll(p, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n > 0) {
                    into[i]->append(buf, static_cast<size_t>(n));
                } else {
                    close(p[i].fd);
                    p[i].fd = -1;
                    --open;
                }
            }
        }
    }
    std::string tones(const std::string& name, const std::string& notes, const std::string& env = "") {
        const std::string path = (dir.path() / name).string();
        const std::string cmd = env + " '" + build + "/make_tones' '" + path + "' 22050 " + notes;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return path;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    static std::vector<std::string> listing(const fs::path& p) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The file of a run that wrote it where it was asked to: the bytes every other way of
    // getting the same take must give.
    std::string reference(const std::string& wav, const run_setup& s = {}) {
        const run_result r = run({"--input", wav, "--display", "none", "-o", "reference.mid"}, s);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string bytes = scoped_tempdir::read(dir.path() / "reference.mid");
        fs::remove(dir.path() / "reference.mid");
        EXPECT_GT(bytes.size(), 104u);  // notes in it
        return bytes;
    }

    const std::string build = build_dir();
    scoped_tempdir dir{"output"};
    const fs::path tmp = dir.path() / "tmp";
};

// -o, --output and the environment variable name the file; -o wins over the variable; without
// either it is test.mid. Only the one file is written, the same take under each name.
TEST_F(Output, TheOptionOrTheEnvironmentNamesTheFile) {
    const std::string wav = tones("in.wav", "72:0.6,0:0.3,76:0.6");
    const std::string want = reference(wav);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string file;
    } cases[] = {
        {{"-o", "a.mid"}, {}, "a.mid"},
        {{"--output", "b.mid"}, {}, "b.mid"},
        {{"--output=c.mid"}, {}, "c.mid"},
        {{}, {"MIRELATH_OUTPUT=d.mid"}, "d.mid"},
        {{"-o", "e.mid"}, {"MIRELATH_OUTPUT=d.mid"}, "e.mid"},
        {{}, {}, "test.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"--input", wav, "--display", "none"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args, run_setup::with_env(c.env));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> files = {c.file, "in.wav", "tmp"};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(listing(dir.path()), files);
        EXPECT_EQ(scoped_tempdir::read(dir.path() / c.file), want);
        EXPECT_NE(r.err.find("; wrote " + c.file + "\n"), std::string::npos) << r.err;
        fs::remove(dir.path() / c.file);
    }
}

// The live menu shows the name given, as its file name.
TEST_F(Output, TheLiveMenuShowsTheNameGiven) {
    const std::string wav = tones("in.wav", "72:0.6");
    const run_result r = run({"--input", wav, "--display", "none", "-o", "given.mid"}, run_setup::with_keys("MD\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nfile name :given.mid\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir.path() / "given.mid"));
}

// With -o - standard output carries the file and nothing else: the menus, the program's messages
// and the mixer utility's own output go to the error stream. (The time a menu stays open shows
// in the file as a gap, so only a run without one gives the reference's bytes.)
TEST_F(Output, OnStandardOutputTheFileIsAllThereIs) {
    scoped_tempdir::write_script(dir.path() / "pas.exe", "echo \"mixer says $*\"");
    const std::string wav = tones("in.wav", "72:0.6,0:0.3,76:0.6");
    const std::string want = reference(wav);
    const run_result plain = run({"--input", wav, "--display", "none", "-o", "-"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, want);
    EXPECT_EQ(count(plain.err, "mixer says SET FM TO 0\n"), 1) << plain.err;
    EXPECT_NE(plain.err.find("; wrote standard output\n"), std::string::npos) << plain.err;

    const run_result menu = run({"--input", wav, "--display", "none", "-o", "-"}, run_setup::with_keys("MD\n"));
    ASSERT_EQ(menu.status, 0) << menu.err;
    std::ofstream(dir.path() / "piped.mid", std::ios::binary) << menu.out;
    EXPECT_EQ(testsupport::noteon_notes(midicsv(dir.path() / "piped.mid")), (std::vector<int>{72, 76}));
    EXPECT_EQ(count(menu.err, "\nfile name :-\n"), 1) << menu.err;
    EXPECT_NE(menu.err.find("enter one of the keys indicated, or D for done"), std::string::npos) << menu.err;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.wav", "pas.exe", "piped.mid", "tmp"}));
}

// A terminal is no place for a MIDI file: refused before anything starts.
TEST_F(Output, StandardOutputThatIsATerminalIsRefused) {
    const auto log = dir.path() / "mixer.log";
    scoped_tempdir::write_script(dir.path() / "pas.exe", "echo \"$*\" >> '" + log.string() + "'");
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        setenv("PATH", (dir.path().string() + ":" + build + ":/usr/bin:/bin").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "none", 1);
        // Only its output is the terminal: no key can hold the run.
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0) _exit(122);
        execl((build + "/mirelath").c_str(), "mirelath", "--input", "tone:440:1", "--display", "none", "-o", "-",
              static_cast<char*>(nullptr));
        _exit(121);
    }
    std::string seen;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));  // to its end
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << seen;
    EXPECT_EQ(seen, "mirelath: -o -: standard output is a terminal; send it to a file or a pipe (-o - | ...)\r\n");
    EXPECT_FALSE(fs::exists(log));
}

// A closed standard output would be whatever file the run opened first.
TEST_F(Output, StandardOutputThatIsClosedIsRefused) {
    const run_result r = run({"--input", "tone:440:1", "--display", "none", "-o", "-"}, run_setup::without_stdout());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mirelath: -o -: standard output is closed\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"tmp"});
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A place the file cannot be written is found out before anything starts, as for the picture:
// one line, exit 2, no mixer command, nothing made. The default name in a folder that takes no
// files is refused too, with the way out.
TEST_F(Output, APlaceThatCannotBeWrittenIsRefusedBeforeAnythingStarts) {
    const auto log = dir.path() / "mixer.log";
    scoped_tempdir::write_script(dir.path() / "pas.exe", "echo \"$*\" >> '" + log.string() + "'");
    fs::create_directory(dir.path() / "sub");
    std::ofstream(dir.path() / "plain") << "x";
    const std::string too_long(static_cast<size_t>(pathconf(dir.path().c_str(), _PC_NAME_MAX)) + 1, 'n');
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        fs::path cwd;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"-o", "nodir/x.mid"}, {}, {}, "mirelath: -o nodir/x.mid: cannot write there: No such file or directory\n"},
        {{"--output", "plain/x.mid"}, {}, {}, "mirelath: -o plain/x.mid: cannot write there: Not a directory\n"},
        {{"-o", "sub"}, {}, {}, "mirelath: -o sub: a folder, not a file\n"},
        {{"-o", "."}, {}, {}, "mirelath: -o .: a folder, not a file\n"},
        {{"-o", too_long}, {}, {}, "mirelath: -o " + too_long + ": cannot write there: File name too long\n"},
        {{"-o", ""}, {}, {}, "mirelath: -o needs a file name, or - for standard output\n"},
        {{"-o", "-", "--roll", "roll.png"},
         {},
         {},
         "mirelath: --roll roll.png: a MIDI file on standard output (-o -) cannot be read back for it\n"},
        {{},
         {"MIRELATH_OUTPUT=nodir/y.mid"},
         {},
         "mirelath: the MIDI file nodir/y.mid: cannot write there: "
         "No such file or directory; name another with -o FILE\n"},
    };
    // A folder of the kernel's own, which takes no new files even from the superuser.
    const int probe = open("/sys/mirelath-probe", O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (probe < 0 && fs::is_directory("/sys")) {
        cases.push_back({{},
                         {},
                         "/sys",
                         "mirelath: the MIDI file test.mid: cannot write there: " + std::string(std::strerror(errno)) +
                             "; name another with -o FILE\n"});
    }
    const std::vector<std::string> before = listing(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--input", "tone:440:1", "--display", "none"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args, run_setup::with_env(c.env, c.cwd));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(dir.path()), before);
        EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
    }
    EXPECT_FALSE(fs::exists(log));
}

// A final write that fails all the same (the disk full, a pipe nobody reads) does not lose the
// take: it is written to a name of its own in the temporary folder, one line says where, and
// the run ends with 1.
TEST_F(Output, AFailedFinalWriteKeepsTheTakeInTheTemporaryFolder) {
    const std::string wav = tones("in.wav", "72:0.6,0:0.3,76:0.6");
    const std::string want = reference(wav);
    ASSERT_EQ(mkfifo((dir.path() / "pipe.mid").c_str(), 0600), 0);
    const struct {
        std::string target;
        int code;
    } cases[] = {{"/dev/full", ENOSPC}, {"pipe.mid", ENXIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const run_result r = run({"--input", wav, "--display", "none", "-o", c.target});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> kept = listing(tmp);
        ASSERT_EQ(kept.size(), 1u);
        const fs::path rescued = tmp / kept[0];
        EXPECT_EQ(rescued.extension(), ".mid");
        EXPECT_EQ(scoped_tempdir::read(rescued), want);
        EXPECT_EQ(r.out, "cannot write MIDI file \"" + c.target + "\": " + std::strerror(c.code) + " (error " +
                             std::to_string(c.code) + ")\n" + "the recording is kept in \"" + rescued.string() +
                             "\"\n");
        EXPECT_NE(r.err.find("; could not write " + c.target + ", kept the recording in " + rescued.string() + "\n"),
                  std::string::npos)
            << r.err;
        fs::remove(rescued);
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.wav", "pipe.mid", "tmp"}));
}

// A file-size limit is a write that fails, not a death by its signal: the usual line, exit 1,
// no private file left beside the target and the earlier file as it was. The rescue meets the
// same limit, says so, and leaves nothing behind either.
TEST_F(Output, AFileSizeLimitFailsTheWriteAndLeavesNothingBehind) {
    const std::string wav = tones("in.wav", "72:0.6,0:0.3,76:0.6");
    std::ofstream(dir.path() / "test.mid") << "the earlier take";
    const run_result r =
        run({"--input", wav, "--display", "none", "--analysis", "pitch"}, run_setup::with_file_size(100));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string too_large = std::string(": ") + std::strerror(EFBIG) + " (error " + std::to_string(EFBIG) + ")\n";
    EXPECT_EQ(r.out.rfind("cannot write MIDI file \"test.mid\"" + too_large, 0), 0u) << r.out;
    EXPECT_EQ(count(r.out, "cannot write MIDI file \"" + tmp.string() + "/mirelath-"), 1) << r.out;
    EXPECT_EQ(count(r.out, too_large), 2) << r.out;
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "test.mid"), "the earlier take");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.wav", "test.mid", "tmp"}));
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_NE(r.err.find("no file written (failed)"), std::string::npos) << r.err;
}

// A run in which no block was loud enough for the analysis says so on its summary line, with
// the level the input reached and the gate it had to pass.
TEST_F(Output, TheSummarySaysWhenNoBlockPassedTheLevelGate) {
    const struct {
        std::string what, wav;
        std::vector<std::string> more;
        bool gated;
    } cases[] = {
        {"silence", tones("silence.wav", "0:1"), {}, true},
        {"a whisper", tones("quiet.wav", "72:1", "MAKE_TONES_AMPLITUDE=0.002"), {}, true},
        {"a tone", tones("loud.wav", "72:1"), {}, false},
        // The pitch analysis looks at every block, the quiet ones too.
        {"silence in pitch mode", tones("silence2.wav", "0:1"), {"--analysis", "pitch"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--input", c.wav, "--display", "none"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const run_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string said = "; no block passed the level gate: the input's level reached ";
        const size_t at = r.err.find(said);
        ASSERT_EQ(at != std::string::npos, c.gated) << r.err;
        if (!c.gated) continue;
        EXPECT_NE(r.err.find(" 0 analysed, "), std::string::npos) << r.err;
        EXPECT_LE(std::stod(r.err.substr(at + said.size())), 15.0) << r.err;
        EXPECT_NE(r.err.find(", the gate is 15 (play louder, or lower the gate with T in the live menu)\n", at),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
