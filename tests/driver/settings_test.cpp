/*
 * Checks the state that set_defaults leaves in the program's globals, the window that setwindow
 * computes, and how sendpas finds and runs the external pas utility. Most tests put a small script
 * named pas.exe in a temporary directory and point PATH at it, so that the start-up commands
 * succeed quietly or leave a log. The settings are globals shared by the tests, so each test sets
 * what it depends on before calling the code. Console input is scripted too, which lets the error
 * path that waits for Enter run unattended.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "capture/mixer.h"
#include "driver/settings.h"
#include "platform/host/console.h"
#include "platform/pc/machine.h"
#include "support/tempdir.h"

namespace {

// One line for each run of the utility, in the order set_defaults sends them; seven in all, a
// number the missing-utility test relies on.
const char* const startup_commands =
    "SET FM TO 0\nSET PCM TO 0\nSET INT TO 0\nSET EXT TO 0\nTURN MUTE ON\nSET SPEAKER TO 0\n"
    "SET MIC TO 70\n";

class Settings : public ::testing::Test {
  protected:
    // Empty scripted input means that an unexpected wait for Enter ends at once.
    void SetUp() override {
        pc::machine_reset();
        host::console_use_scripted("");
    }
    testsupport::scoped_tempdir dir{"settings"};
};

TEST_F(Settings, DefaultsAndWindow) {
    setenv("PATH", dir.path().c_str(), 1);
    testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "exit 0");
    // A value left over from earlier work, so that the zero checked below has to come from
    // set_defaults.
    roots[7] = Complex{1, 2};
    set_defaults();
    EXPECT_EQ(samplerate, 8000);
    EXPECT_EQ(ndiv, 32);
    EXPECT_EQ(nbuf, 128);
    // The sizes hang together: 4096 points in 32 divisions give blocks of 128, and 4096 - 128 =
    // 3968 is the expected bidx.
    EXPECT_EQ(npts, 4096);
    EXPECT_EQ(nbytes, 2);
    EXPECT_EQ(bidx, 3968);
    EXPECT_EQ(bidxr, 3968);
    // This is 8000 / (2 * pi), so it changes with the sample rate.
    EXPECT_DOUBLE_EQ(rel_to_real, 1273.2395447351628);
    EXPECT_DOUBLE_EQ(inv_2pi, 0.15915494309189535);
    EXPECT_EQ(filteri, 4);
    EXPECT_EQ(npoles, 4);
    EXPECT_EQ(lowest_note_in_view, 50);
    EXPECT_EQ(highest_note_in_view, 120);
    EXPECT_EQ(vuthreshold, 15.0);
    EXPECT_EQ(midi_threshold, 30);
    EXPECT_EQ(gain, 0.001);
    EXPECT_EQ(tpq, 15);
    EXPECT_EQ(outfname, "test.mid");
    EXPECT_EQ(flat, 1.0);
    EXPECT_EQ(avgvu, 0.0);
    EXPECT_EQ(roots[7].r, 0.0);
    // The values fit 1 - cos(2 * pi * i / 128): 2 in the middle, 1 at the quarter points, and
    // about 0.0012045 at i = 1.
    EXPECT_EQ(wind[64], 2.0);
    EXPECT_DOUBLE_EQ(wind[32], 1.0);
    EXPECT_DOUBLE_EQ(wind[96], 1.0);
    EXPECT_NEAR(wind[128], 0.0, 1e-15);
    EXPECT_NEAR(wind[1], 0.0012045, 1e-7);
    EXPECT_EQ(host::console_output(), "");  // the utility ran each time: no error line
}

TEST_F(Settings, TheAnalysisComesFromTheEnvironment) {
    setenv("PATH", dir.path().c_str(), 1);
    testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "exit 0");
    // Case does not matter in the value, and an unset, empty or unknown one gives analysis_poles.
    struct {
        const char* value;  // nullptr: not set
        tanalysis analysis;
    } rows[] = {
        {nullptr, analysis_poles}, {"pitch", analysis_pitch}, {"PITCH", analysis_pitch},
        {"poles", analysis_poles}, {"", analysis_poles},      {"yin", analysis_poles},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        if (r.value) {
            setenv("MIRELATH_ANALYSIS", r.value, 1);
        } else {
            unsetenv("MIRELATH_ANALYSIS");
        }
        // Starts from the opposite choice, so a call that left the variable untouched would fail.
        analysis = r.analysis == analysis_pitch ? analysis_poles : analysis_pitch;
        set_defaults();
        EXPECT_EQ(analysis, r.analysis);
    }
    // The environment outlives the test, so the variable is cleared for those that follow.
    unsetenv("MIRELATH_ANALYSIS");
}

TEST_F(Settings, WindowFollowsTheBlockLength) {
    struct Case {
        int16_t divisions, peak;
    };
    // The peak lies at half the block: 4096 / 8 = 512 gives 256, and 4096 / 128 = 32 gives 16.
    for (const Case c : {Case{8, 256}, Case{128, 16}}) {
        npts = 4096;
        ndiv = c.divisions;
        nbuf = npts / ndiv;
        setwindow();
        EXPECT_EQ(wind[c.peak], 2.0) << c.divisions;
        EXPECT_DOUBLE_EQ(wind[c.peak / 2], 1.0) << c.divisions;
        EXPECT_NEAR(wind[nbuf], 0.0, 1e-15) << c.divisions;
    }
}

TEST_F(Settings, MixerCommandsRunInOrderAsWordsOfTheCommandLine) {
    const auto log = dir.path() / "log";
    setenv("PATH", dir.path().c_str(), 1);
    // "$*" joins the arguments with single spaces, so each run adds one line that can be compared
    // with startup_commands.
    testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "echo \"$*\" >> " + log.string());
    set_defaults();
    EXPECT_EQ(testsupport::scoped_tempdir::read(log), startup_commands);
}

TEST_F(Settings, UtilityInTheCurrentDirectoryWinsOverPath) {
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directory(bin);
    testsupport::scoped_tempdir::write_script(bin / "pas.exe", "echo path >> " + (dir.path() / "log").string());
    testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "echo cwd >> " + (dir.path() / "log").string());
    setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);  // no trailing separator
    sendpas("reset");
    // With the first script gone, the same command has to pass over the nonexistent PATH entry and
    // reach bin.
    std::filesystem::remove(dir.path() / "pas.exe");
    sendpas("reset");
    EXPECT_EQ(testsupport::scoped_tempdir::read(dir.path() / "log"), "cwd\npath\n");
}

TEST_F(Settings, WithoutTheUtilityEachCommandReportsAndWaitsForEnter) {
    setenv("PATH", "/nonexistent", 1);
    // One Enter for each of the seven start-up commands.
    host::console_use_scripted("\n\n\n\n\n\n\n");
    set_defaults();
    std::string expect;
    for (int i = 0; i < 7; ++i) expect += "dos error 2 executing pas *\n\n";  // the Enter echoed
    EXPECT_EQ(host::console_output(), expect);
    EXPECT_EQ(samplerate, 8000);  // the defaults are set regardless
    // At end of console input the wait returns at once.
    host::console_use_scripted("");
    sendpas("reset");
    // With no Enter to echo, the output has a single line end.
    EXPECT_EQ(host::console_output(), "dos error 2 executing pas *\n");
}

}  // namespace
