// The whole program run in-process on the emulated machine, from start-up to the written file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/carddriver.h"
#include "analysis/frame.h"
#include "capture/capture.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "driver/mirelath.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/soundsetup.h"
#include "platform/pc/cpu.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/machine.h"
#include "support/tempdir.h"

namespace {

pc::soft_handler driver_handler = nullptr;
uint16_t reported_length = 35;

// Stands between the program and the card's resident driver and changes the table length it
// reports.
void length_changer(pc::registers& r) {
    const uint16_t function = r.ax;
    driver_handler(r);
    if (function == 0xBC02) r.cx = reported_length;
}

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::machine_reset();
        std::string error;
        auto input = host::open_tone_input(523.25, 0.5, error);
        ASSERT_TRUE(input) << error;
        host::sound_setup(host::sound_options{1, 10}, std::move(input));
        host::console_use_scripted("");
        host::dos_set_args({});
        setenv("PATH", dir.path().c_str(), 1);
        testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "exit 0");
    }
    void TearDown() override { host::sound_teardown(); }
    testsupport::scoped_tempdir dir{"startup"};
};

TEST_F(Startup, TheStateTableCopyIsAlways35Bytes) {
    for (const uint16_t length : {uint16_t{20}, uint16_t{35}, uint16_t{200}}) {
        SetUp();
        reported_length = length;
        driver_handler = pc::hook_intr(0x2F, &length_changer);
        pc::registers r;
        r.ax = 0xBC02;
        pc::intr(0x2F, r);
        ASSERT_EQ(r.cx, length);
        const pc::far<uint8_t> table{r.bx, r.dx};
        for (int i = 0; i < 35; ++i) pc::pokeb(table.lin() + i, static_cast<uint8_t>(0xA0 + i));

        EXPECT_EQ(pc::run_program(&mirelath_main), 0) << length;
        EXPECT_EQ(statlen, length);
        const uint8_t* copy = reinterpret_cast<const uint8_t*>(psavestate.get());
        for (int i = 0; i < 35; ++i) {
            if (i == 14) continue;  // the filter register as the card start left it
            EXPECT_EQ(copy[i], 0xA0 + i) << "byte " << i << " with length " << length;
        }
        TearDown();
    }
}

TEST_F(Startup, CaptureRunsUntilTheInputEndsAndTheFileIsWritten) {
    std::filesystem::copy_file(std::string(MIRELATH_BUILD_DIR) + "/EGAVGA.BGI", dir.path() / "EGAVGA.BGI");
    EXPECT_EQ(pc::run_program(&mirelath_main), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "test.mid"));
    EXPECT_GT(lcount, 25);  // half a second of blocks of 15.9 ms
    EXPECT_EQ(pc::exitproc, nullptr);
    EXPECT_EQ(host::console_output(), "");
}

TEST_F(Startup, AtTheDefaultTimingTonesSnapToTheirOwnNotes) {
    // Through the whole card path: G3 to C7, each tone's note among the last block's notes and
    // the tuning indicator well inside the 2.9% a note catches.
    for (int note = 55; note <= 96; ++note) {
        SetUp();
        host::sound_teardown();
        std::string error;
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        host::sound_setup(host::sound_options{1, 10}, host::open_tone_input(hz, 0.3, error));
        ASSERT_EQ(pc::run_program(&mirelath_main), 0);
        bool found = false;
        for (int i = 1; i <= nlns; ++i) found = found || last_notes_sent[i].MIDIn == note;
        EXPECT_TRUE(found) << "note " << note;
        EXPECT_NEAR(flat, 1.0, 0.02) << "note " << note;
    }
}

TEST_F(Startup, WithoutTheGraphicsDriverFileTheErrorLineAndCaptureGoesOn) {
    EXPECT_EQ(pc::run_program(&mirelath_main), 0);
    EXPECT_EQ(host::console_output(), "Graphics error:Device driver file not found (EGAVGA.BGI)\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "test.mid"));
}

}  // namespace
