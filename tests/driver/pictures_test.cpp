// The pictures a run writes beside its MIDI file, as a user gets them from the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/font.h"
#include "platform/host/png.h"
#include "platform/host/roll.h"
#include "platform/host/smfread.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;

struct run_result {
    int status;
    std::string out, err;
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
            if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout) ||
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
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, scoped_tempdir::read(dir.path() / "out.txt"),
                scoped_tempdir::read(dir.path() / "err.txt")};
    }
    std::string tones(const std::string& name, const std::string& notes) {
        const std::string cmd = "'" + build + "/make_tones' '" + (dir.path() / name).string() + "' 22050 " + notes;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return (dir.path() / name).string();
    }
    std::vector<uint8_t> bytes_of(const std::string& name) const {
        const std::string s = scoped_tempdir::read(dir.path() / name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename();
            if (n == "out.txt" || n == "err.txt") continue;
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

// The roll is the file the run wrote, read back: its notes where the tempo map puts them, under
// the title that names the file and the analysis; the screen's picture is the same as without it.
TEST_F(Pictures, TheRollShowsTheWrittenFileWithItsNameAndAnalysis) {
    const std::string wav = tones("seq.wav", "72:0.6,0:0.3,76:0.6,0:0.3");
    const run_result plain = run({"--input", wav, "--display", "none", "--analysis", "pitch", "--png", "a.png"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const run_result r =
        run({"--input", wav, "--display", "none", "--analysis", "pitch", "--png", "b.png", "--roll", "roll.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes_of("a.png"), bytes_of("b.png"));

    host::smf_notes song;
    std::string why;
    ASSERT_TRUE(host::smf_read(bytes_of("test.mid"), song, why)) << why;
    ASSERT_EQ(song.notes.size(), 2u);
    EXPECT_EQ(song.notes[0].key, 72);
    EXPECT_EQ(song.notes[1].key, 76);
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(host::png_read_rgb((dir.path() / "roll.png").string(), w, h, px, why)) << why;
    ASSERT_EQ(w, 1280);

    // The notes 72 and 76 with two keys to spare, widened to an octave: 69 to 80 from the top.
    EXPECT_EQ(h, 32 + 12 * 10 + 24);
    for (const host::smf_note& n : song.notes) {
        SCOPED_TRACE(n.key);
        const int x = 48 + static_cast<int>((n.start + n.end) / 2 / song.seconds * 1200);
        const int y = 32 + (80 - n.key) * 10 + 5;
        const host::rgb shade = host::roll_shade(n.velocity);
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
        EXPECT_EQ(p[0], shade.r);
        EXPECT_EQ(p[1], shade.g);
        EXPECT_EQ(p[2], shade.b);
    }
    // The whole picture, its texts in the program's own font, under the title the run gives.
    host::font8x8 font;
    setenv("PATH", build.c_str(), 1);  // where the program finds its graphics driver
    ASSERT_TRUE(host::graphics_driver_font(font));
    char title[96];
    std::snprintf(title, sizeof title, "test.mid - pitch analysis - 2 notes, %.1f s", song.seconds);
    host::roll_picture drawn;
    host::roll_draw(song, title, font, drawn);
    EXPECT_TRUE(px == drawn.pixels) << title;
}

// A place the roll cannot go is refused before anything starts, as the screen picture's is.
TEST_F(Pictures, ARollThatCannotBeWrittenIsRefusedBeforeAnythingStarts) {
    ASSERT_EQ(mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
    std::ofstream(dir.path() / "plain") << "x";
    struct Case {
        std::string place, message;
    };
    const Case cases[] = {
        {"nodir/r.png", "mirelath: --roll nodir/r.png: cannot write there: No such file or directory\n"},
        {"plain/r.png", "mirelath: --roll plain/r.png: cannot write there: Not a directory\n"},
        {"pipe.png", "mirelath: --roll pipe.png: not a regular file\n"},
        {".", "mirelath: --roll .: not a regular file\n"},
        {"", "mirelath: --roll needs a file name\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        const run_result r = run({"--input", "tone:440:1", "--display", "none", "--roll", c.place});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir.path() / "test.mid"));
    }
    const run_result help = run({"--help"});
    EXPECT_NE(help.out.find("\n  --roll FILE "), std::string::npos) << help.out;
}

// A roll that cannot be written leaves what was there and fails the run; it never takes the
// MIDI file's place.
TEST_F(Pictures, AFailedRollLeavesTheOldPictureAndTheMidiFile) {
    const std::string old(5000, 'r');
    std::ofstream(dir.path() / "roll.png") << old;
    const run_result r = run({"--input", "tone:440:1", "--display", "none", "--roll", "roll.png"}, 1024);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("wrote test.mid\nmirelath: cannot write roll.png: File too large\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "roll.png"), old);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    const run_result same = run({"--input", "tone:440:1", "--display", "none", "--roll", "test.mid"});
    EXPECT_EQ(same.status, 1) << same.err;
    EXPECT_NE(same.err.find("mirelath: --roll test.mid is the MIDI file itself: no piano roll written\n"),
              std::string::npos)
        << same.err;
    EXPECT_EQ(scoped_tempdir::read(dir.path() / "test.mid").substr(0, 4), "MThd");

    // A MIDI file that went to a device is not read back (a pipe would never answer).
    fs::remove(dir.path() / "test.mid");
    fs::create_symlink("/dev/null", dir.path() / "test.mid");
    const run_result device = run({"--input", "tone:440:1", "--display", "none", "--roll", "r.png"});
    EXPECT_EQ(device.status, 1) << device.err;
    EXPECT_NE(device.err.find("mirelath: test.mid is not a regular file to read back: no piano roll written\n"),
              std::string::npos)
        << device.err;
    EXPECT_FALSE(fs::exists(dir.path() / "r.png"));
}

}  // namespace
