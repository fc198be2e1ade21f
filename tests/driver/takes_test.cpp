// Takes written with the live menu's "W" and at the end of the run, the whole program in-process
// on the emulated machine: a file "W" wrote is replaced at the end only by a recording with
// notes, the run's figures count the note-ons of the file they name, and a take whose file
// cannot be written at the end is kept in the temporary folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "driver/mirelath.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/figures.h"
#include "platform/host/soundsetup.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/machine.h"
#include "support/midicsv.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// What happens during the run, once the card has counted `act_at` blocks: the live menu's keys
// typed, a folder removed.
int32_t act_at = 0;
std::function<void()> act;
bool acted = false;
void act_once() {
    if (acted || lcount < act_at) return;
    acted = true;
    act();
}

std::vector<int> noteons(const fs::path& file) { return testsupport::noteon_notes(testsupport::midicsv(file)); }

class Takes : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("PATH", dir.path().c_str(), 1);
        unsetenv("MIRELATH_OUTPUT");
        testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "exit 0");
        fs::copy_file(std::string(MIRELATH_BUILD_DIR) + "/EGAVGA.BGI", dir.path() / "EGAVGA.BGI");
        // C5 for 0.6 s, a rest, E5 for 0.6 s, a rest: about 38 blocks of sound each, the
        // second from block 63 to block 101.
        const std::string cmd = "'" + std::string(MIRELATH_BUILD_DIR) + "/make_tones' '" + wav.string() +
                                "' 22050 72:0.6,0:0.4,76:0.6,0:0.6";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        host::console_set_idle_hook(nullptr);
        host::sound_teardown();
    }
    // The whole run, with `keys` typed into the capture loop at block `at`.
    int run(int32_t at, const std::string& keys) {
        return run_acting(at, [keys] { host::console_script_append(keys); });
    }
    // The whole run, with `what` done at block `at`.
    int run_acting(int32_t at, std::function<void()> what) {
        pc::machine_reset();
        std::string error;
        auto input = host::open_file_input(wav.string(), error);
        EXPECT_TRUE(input) << error;
        host::sound_setup(host::sound_options{1, 10}, std::move(input));
        host::console_use_scripted("");
        host::dos_set_args({});
        act_at = at;
        act = std::move(what);
        acted = false;
        host::console_set_idle_hook(act_once);
        const int rc = pc::run_program(&mirelath_main);
        host::console_set_idle_hook(nullptr);
        EXPECT_TRUE(acted);
        return rc;
    }
    testsupport::scoped_tempdir dir{"takes"};
    const fs::path wav = dir.path() / "two.wav";
};

TEST_F(Takes, AFileWrittenWithWIsReplacedAtTheEndOnlyByARecordingWithNotes) {
    const std::string kept = "no note since \"take1.mid\" was written: it is kept as it was\n";
    const struct {
        const char* what;
        int32_t at;
        std::string keys;
        std::vector<int> take1, take2;  // note-ons of the files at the end
        bool kept;
    } cases[] = {
        // The second note comes after "W": the end of the run writes it over the first take.
        {"W while the first note sounds", 20, "MF\ntake1.mid\nW\nD\n", {76}, {}, false},
        // Nothing after "W": the end leaves the take "W" wrote as it was.
        {"W after the last note", 120, "MF\ntake1.mid\nW\nD\n", {72, 76}, {}, true},
        // Under another name the end writes its recording, notes or none.
        {"W, then another name", 120, "MF\ntake1.mid\nW\nF\ntake2.mid\nD\n", {72, 76}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.path() / "take1.mid");
        fs::remove(dir.path() / "take2.mid");
        EXPECT_EQ(run(c.at, c.keys), 0);
        const std::vector<int> take1 = noteons(dir.path() / "take1.mid");
        EXPECT_EQ(take1, c.take1);
        EXPECT_EQ(fs::exists(dir.path() / "take2.mid"), c.keys.find("take2") != std::string::npos);
        const std::string named = c.keys.find("take2") != std::string::npos ? "take2.mid" : "take1.mid";
        if (named == "take2.mid") {
            EXPECT_EQ(noteons(dir.path() / "take2.mid"), c.take2);
        }
        EXPECT_EQ(host::console_output().find(kept) != std::string::npos, c.kept) << host::console_output();
        // The figures are those of the file the summary names.
        EXPECT_TRUE(host::figures.wrote);
        EXPECT_EQ(host::figures.file, named);
        EXPECT_EQ(host::figures.noteons, static_cast<int32_t>((named == "take1.mid" ? take1 : c.take2).size()));
        EXPECT_GT(host::figures.blocks_counted, 130);
    }
}

// The folder of the file removed while the take is recorded: the end cannot write it there, and
// the take goes to the temporary folder, where the line says.
TEST_F(Takes, AFolderRemovedDuringTheRunLosesNothing) {
    const fs::path sub = dir.path() / "sub", tmp = dir.path() / "tmp";
    fs::create_directory(sub);
    fs::create_directory(tmp);
    setenv("MIRELATH_OUTPUT", "sub/take.mid", 1);
    const char* before = std::getenv("TMPDIR");
    const std::string old_tmp = before ? before : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const int rc = run_acting(80, [sub] { fs::remove_all(sub); });
    if (old_tmp.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", old_tmp.c_str(), 1);
    }
    unsetenv("MIRELATH_OUTPUT");
    EXPECT_EQ(rc, 1);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(tmp)) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(noteons(kept[0]), (std::vector<int>{72, 76}));
    EXPECT_EQ(host::console_output(), "cannot write MIDI file \"sub/take.mid\": " + host::dos_errortext(ENOENT) +
                                          " (error " + std::to_string(ENOENT) + ")\n" + "the recording is kept in \"" +
                                          kept[0].string() + "\"\n");
    EXPECT_FALSE(host::figures.wrote);
    EXPECT_EQ(host::figures.rescued, kept[0].string());
    EXPECT_EQ(host::figures.noteons, 2);
}

}  // namespace
