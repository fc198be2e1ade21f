#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "capture/cardregs.h"
#include "capture/dmabuf.h"
#include "display/screen.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "driver/mirelath.h"
#include "driver/settings.h"
#include "midi/middef.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "midi/outputs.h"
#include "midi/pitchtracking.h"
#include "platform/host/console.h"
#include "platform/host/figures.h"
#include "platform/host/framebuffer.h"
#include "platform/host/graph.h"
#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/heap.h"
#include "platform/pc/machine.h"
#include "support/tempdir.h"

namespace {

uint8_t level = 128;

// The capture loop's passes, one at a time, with a level port and the block handshake driven
// by the test in place of the card.
class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::machine_reset();
        host::console_use_scripted("");
        setenv("PATH", dir.path().c_str(), 1);
        testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "exit 0");
        set_defaults();
        pc::bus_claim(aleftvu, aleftvu, pc::port_device{+[](void*, uint16_t) { return level; }, nullptr, nullptr});
        level = 128;
        ASSERT_TRUE(pc::getmem(pdma, 8192));
        startmidifile(mcount, 35421, tpq, "mirelathed");
        host::figures.blocks_taken = host::figures.blocks_analysed = 0;
        quit = false;
    }
    // The card completing `n` blocks.
    static void complete_blocks(int n) {
        for (int i = 0; i < n; ++i) {
            bidx = static_cast<int16_t>(bidx + nbuf >= npts ? 0 : bidx + nbuf);
            ++lcount;
        }
    }
    testsupport::scoped_tempdir dir{"loop"};
};

TEST_F(Loop, LevelAverageSettlesAtTwiceTheDeviation) {
    level = 128 + 7;
    for (int i = 0; i < 80; ++i) capture_pass();
    EXPECT_EQ(avgvu, 14.0);
    level = 128 - 7;  // a reading below the centre counts the same
    capture_pass();
    EXPECT_EQ(avgvu, 14.0);
}

TEST_F(Loop, ALevelEqualToTheThresholdIsNotAnalysed) {
    vuthreshold = 14.0;
    level = 135;
    for (int i = 0; i < 80; ++i) capture_pass();
    ASSERT_EQ(avgvu, vuthreshold);
    nfreqs = 5;
    complete_blocks(1);
    capture_pass();
    EXPECT_EQ(host::figures.blocks_taken, 1);
    EXPECT_EQ(host::figures.blocks_analysed, 0);
    EXPECT_EQ(nfreqs, 0);
    vuthreshold = 13.5;
    complete_blocks(1);
    capture_pass();
    EXPECT_EQ(host::figures.blocks_analysed, 1);
}

TEST_F(Loop, TwoBlocksBetweenPassesTakeOnlyTheNewer) {
    capture_pass();
    EXPECT_EQ(host::figures.blocks_taken, 0);  // nothing pending after the defaults
    complete_blocks(2);
    capture_pass();
    EXPECT_EQ(mcount, 2);
    EXPECT_EQ(host::figures.blocks_taken, 1);
    EXPECT_EQ(bidxr, 128);
    // One byte past the block's first byte, as the analysis expects it.
    EXPECT_EQ(pdmaxfer.lin(), pdma.lin() + 2 * 128 + 1);
    capture_pass();
    EXPECT_EQ(host::figures.blocks_taken, 1);
}

TEST_F(Loop, QuitKeysAndIgnoredKeys) {
    struct Case {
        const char* keys;
        bool quits;
    };
    for (const Case c : {Case{"\x1b", true}, Case{"q", true}, Case{"Q", true}, Case{"x", false}, Case{" ", false}}) {
        quit = false;
        host::console_use_scripted(c.keys);
        capture_pass();
        EXPECT_EQ(quit, c.quits) << c.keys;
    }
}

TEST_F(Loop, MenuKeyOpensTheLiveMenuEitherCase) {
    for (const char* key : {"m", "M"}) {
        host::console_use_scripted(std::string(key) + "D\n");
        capture_pass();
        EXPECT_FALSE(quit);
        EXPECT_NE(host::console_output().find("enter one of the keys indicated, or D for done"), std::string::npos)
            << key;
    }
}

// Blocks the card completes while the live menu is open, one at each wait for a key.
int64_t completed_in_menu = 0;
void complete_one_in_menu() {
    bidx = static_cast<int16_t>(bidx + nbuf >= npts ? 0 : bidx + nbuf);
    ++lcount;
    ++completed_in_menu;
}

// Every block the card completed is counted once, whether the menu wrote the file and started a
// new one ("W" restarts the file's counter) or set the count back ("R"), before or after.
TEST_F(Loop, BlocksCompletedWhileTheMenuIsOpenAreCounted) {
    const std::string file = (dir.path() / "w.mid").string();
    for (const std::string menu : {"D\n", "R\nD\n", "\n\nW\n\n\nD\n", "\nR\n\nW\n\nD\n", "\nW\n\nR\n\nD\n"}) {
        host::figures.blocks_counted = 0;
        set_defaults();
        outfname = file;
        startmidifile(mcount, 35421, tpq, "mirelathed");
        complete_blocks(3);
        capture_pass();
        const int64_t before = host::figures.blocks_counted;
        completed_in_menu = 0;
        host::console_set_idle_hook(complete_one_in_menu);
        host::console_use_scripted("M" + menu);
        capture_pass();
        host::console_set_idle_hook(nullptr);
        ASSERT_GT(completed_in_menu, 3) << menu;
        complete_blocks(2);
        capture_pass();
        EXPECT_EQ(host::figures.blocks_counted - before, completed_in_menu + 2) << menu;
        EXPECT_EQ(host::figures.blocks_counted, 3 + completed_in_menu + 2) << menu;
    }
}

TEST_F(Loop, AClippedBlockIsMarkedAtItsColumn) {
    int driver = host::Detect, mode = 0;
    host::initgraph(driver, mode, MIRELATH_BUILD_DIR);
    ASSERT_EQ(host::graphresult(), host::grOk);
    pixx = 1;
    setup_viewports(lowest_note_in_view, highest_note_in_view, vuthreshold, noteview_sy, noteview_oy, vumeterview,
                    noteview, spectrum_view, flatview, maxyvu, maxyv, maxxv);
    capture_pass();  // the first pass clears the views
    complete_blocks(5);
    clipped = true;
    capture_pass();
    const int x = noteview.x1 + 5;
    // The dotted mark from the top of the note view down (two pixels on, two off).
    EXPECT_EQ(host::framebuffer_at(x, noteview.y1), host::White);
    EXPECT_EQ(host::framebuffer_at(x, noteview.y1 + 1), host::White);
    EXPECT_EQ(host::framebuffer_at(x, noteview.y1 + 2), host::Black);
    EXPECT_EQ(host::framebuffer_at(x - 1, noteview.y1), host::Black);
    EXPECT_EQ(host::framebuffer_at(x, noteview.y1 + 237), host::White);  // to the last row: 237 on
    host::closegraph();
}

}  // namespace

// ---- the pitch analysis in the loop ----

struct heard {
    int32_t time;
    uint8_t status, data1;
};
std::vector<heard> events_heard;
void hear(int32_t ltime, uint8_t status, uint8_t data1, uint8_t) { events_heard.push_back({ltime, status, data1}); }

class PitchLoop : public Loop {
  protected:
    void SetUp() override {
        Loop::SetUp();
        analysis = analysis_pitch;
        resetpitchanalysis();
        resetpitchtracking();
        events_heard.clear();
        addmidioutput(tmidioutput{"test", &hear});
    }
    void TearDown() override {
        removemidioutput(&hear);
        analysis = analysis_poles;
    }
    // The whole ring as the card fills it with A4 at `amp` of full scale (0: silence).
    void fill(double amp) {
        constexpr double rate = pc::card_default_rate_hz;
        for (uint32_t k = 0; k < 8192; ++k)
            pc::pokeb(pdma.lin() + k, static_cast<uint8_t>(std::lround(
                                          128.0 + 127.0 * amp * std::sin(2.0 * 3.141592653589793 * 440.0 * k / rate))));
    }
    void blocks(int n) {
        for (int i = 0; i < n; ++i) {
            complete_blocks(1);
            capture_pass();
        }
    }
};

TEST_F(PitchLoop, EveryBlockIsAnalysedAndOnlyASoundIsANote) {
    vuthreshold = 127.0;  // the designed analysis would take no block
    fill(0.5);
    blocks(6);
    EXPECT_EQ(host::figures.blocks_analysed, 6);
    EXPECT_EQ(nfreqs, 1);
    EXPECT_EQ(corrected_notes[1].MIDIn, 69);
    ASSERT_EQ(nlns, 1);  // the note sounds, and the piano roll draws it
    EXPECT_EQ(last_notes_sent[1].MIDIn, 69);
    ASSERT_EQ(events_heard.size(), 1u);
    EXPECT_EQ(events_heard[0].status, 0x90);
    EXPECT_LT(events_heard[0].time, mcount);  // stamped where it began, before its decision
    fill(0.0);
    blocks(6);
    EXPECT_EQ(host::figures.blocks_analysed, 12);
    EXPECT_EQ(nfreqs, 0);
    EXPECT_EQ(nlns, 0);
    ASSERT_EQ(events_heard.size(), 2u);
    EXPECT_EQ(events_heard[1].status, 0x80);
    EXPECT_EQ(events_heard[1].data1, 69);
}

TEST_F(PitchLoop, ChangingTheAnalysisInTheMenuEndsTheSoundingNote) {
    fill(0.5);
    blocks(6);
    ASSERT_EQ(nlns, 1);
    const int32_t at = mcount;
    host::console_use_scripted("MA\nD\n");
    capture_pass();
    EXPECT_EQ(analysis, analysis_poles);
    EXPECT_EQ(nlns, 0);
    ASSERT_EQ(events_heard.size(), 2u);
    EXPECT_EQ(events_heard[1].status, 0x80);
    EXPECT_EQ(events_heard[1].data1, 69);
    EXPECT_EQ(events_heard[1].time, at);
}
