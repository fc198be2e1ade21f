#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/screen.h"
#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "host/graph_fixture.h"
#include "platform/host/png.h"

namespace {

using namespace graphtest;
using host::Red;
using host::White;

void set_note(int i, int midi) {
    last_notes_sent[i] = tnpairs{};
    last_notes_sent[i].MIDIn = static_cast<uint8_t>(midi);
}

// A fresh screen laid out for the given range and threshold, with the main loop's start values.
class Screen : public Graphics {
  protected:
    void SetUp() override {
        Graphics::SetUp();
        host::graphics_set_watched(true);
        lowest_note_in_view = 50;
        highest_note_in_view = 120;
        vuthreshold = 15.0;
        lcount = 0;
        pixx = 1;
        opix = 0;
        nfreqs = 0;
        flat = 1.0;
        avgvu = 0.0;
        clipped = false;
    }
    void layout() {
        setup_viewports(lowest_note_in_view, highest_note_in_view, vuthreshold, noteview_sy, noteview_oy, vumeterview,
                        noteview, spectrum_view, flatview, maxyvu, maxyv, maxxv);
    }
    // One pass of the main loop's drawing, at block count n.
    static void pass(int32_t n) {
        lcount = n;
        livedraw();
    }
    void TearDown() override {
        host::graphics_set_watched(true);
        Graphics::TearDown();
    }
    // Puts a pixel of colour 9 into every view's inside (view coordinates (2, 2)).
    static void scribble() {
        for (const host::ViewPortType* v : {&noteview, &spectrum_view, &vumeterview, &flatview}) {
            host::setviewport(v->x1, v->y1, v->x2, v->y2, true);
            host::putpixel(2, 2, 9);
        }
        host::setviewport(noteview.x1, noteview.y1, noteview.x2, noteview.y2, true);
    }
};

std::vector<int> dotted_from(int start, int end) {
    std::vector<int> v;
    for (int k = start; k <= end; ++k)
        if ((k - start) % 4 < 2) v.push_back(k);
    return v;
}

void expect_view(const host::ViewPortType& v, int x1, int y1, int x2, int y2) {
    EXPECT_EQ(v.x1, x1);
    EXPECT_EQ(v.y1, y1);
    EXPECT_EQ(v.x2, x2);
    EXPECT_EQ(v.y2, y2);
    EXPECT_TRUE(v.Clip);
}

// Every pixel of the frame one pixel outside the view is white.
void expect_frame(const host::ViewPortType& v) {
    const int len_x = v.x2 - v.x1 + 3, len_y = v.y2 - v.y1 + 3;
    EXPECT_EQ(count(White, v.x1 - 1, v.y1 - 1, v.x2 + 1, v.y1 - 1), len_x);
    EXPECT_EQ(count(White, v.x1 - 1, v.y2 + 1, v.x2 + 1, v.y2 + 1), len_x);
    EXPECT_EQ(count(White, v.x1 - 1, v.y1 - 1, v.x1 - 1, v.y2 + 1), len_y);
    EXPECT_EQ(count(White, v.x2 + 1, v.y1 - 1, v.x2 + 1, v.y2 + 1), len_y);
}

// The screen region where `text` stands at (x, y) in `size`, plus one cell beyond it, must be
// what the library draws for that text alone, but for column `frame_x` where a frame may cross
// it. `shot` is the screen to check.
void expect_text(const std::vector<uint8_t>& shot, int x, int y, int size, const std::string& text, int frame_x = -1) {
    host::cleardevice();
    host::setviewport(0, 0, 639, 479, true);
    host::settextstyle(host::DefaultFont, host::HorizDir, size);
    host::outtextxy(x, y, text);
    const int w = std::min(8 * size * static_cast<int>(text.size() + 1), 640 - x), h = 8 * size;
    int lit = 0;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) {
            if (xx == frame_x) continue;
            ASSERT_EQ(shot[yy * 640 + xx], at(xx, yy)) << '"' << text << "\" at " << xx << "," << yy;
            lit += at(xx, yy) == White;
        }
    EXPECT_GT(lit, 0) << text;
}

std::vector<uint8_t> snapshot() { return std::vector<uint8_t>(host::framebuffer(), host::framebuffer() + 640 * 480); }

TEST_F(Screen, LayoutOfA640By480Screen) {
    layout();
    expect_view(noteview, 1, 9, 480, 248);
    expect_view(spectrum_view, 487, 9, 638, 248);
    expect_view(vumeterview, 1, 250, 480, 329);
    expect_view(flatview, 1, 398, 480, 462);
    EXPECT_EQ(maxxv, 479);
    EXPECT_EQ(maxyv, 239);
    EXPECT_EQ(maxyvu, 79);
    EXPECT_DOUBLE_EQ(noteview_sy, -239.0 / 70.0);
    EXPECT_DOUBLE_EQ(noteview_oy, -120 * (-239.0 / 70.0));
    expect_frame(noteview);
    expect_frame(vumeterview);
    expect_frame(flatview);
    EXPECT_EQ(count(White, 1, 9, 479, 248), 0);  // the ticks start on the view's last column
    EXPECT_EQ(count(White, 1, 398, 480, 462), 0);
    EXPECT_EQ(count(White, 486, 8, 639, 249), 0);  // the spectrum view has no frame
    host::ViewPortType cur;
    host::getviewsettings(cur);
    expect_view(cur, 1, 9, 480, 248);  // the note view is left current
}

TEST_F(Screen, CTicksLabelsAndTitles) {
    layout();
    // Column 483 crosses the ticks only (from x2 = 480 to 485).
    EXPECT_EQ(column_hits(483, 0, 479, White), (std::vector<int>{9, 50, 91, 132, 173, 214}));
    EXPECT_EQ(row_hits(214, 480, 486, White), (std::vector<int>{480, 481, 482, 483, 484, 485}));
    EXPECT_EQ(column_hits(481, 397, 463, White).size(), 67u);  // the tuning view's frame, by " SHARP"
    const std::vector<uint8_t> shot = snapshot();
    expect_text(shot, 486, 0, 1, "8371 hz");
    expect_text(shot, 486, 250, 1, "147 hz");
    expect_text(shot, 480, 398, 2, " SHARP", 481);
    expect_text(shot, 480, 446, 2, " FLAT", 481);
    expect_text(shot, 1, 379, 2, "MIRELATH Q:quit, M:modify");
}

TEST_F(Screen, DottedThresholdLineFifteenAboveTheLevelViewsBottom) {
    layout();
    EXPECT_EQ(row_hits(250 + 79 - 15, 1, 480, White), dotted_from(1, 480));
    EXPECT_EQ(count(White, 1, 250, 480, 329), static_cast<int>(dotted_from(1, 480).size()));
}

TEST_F(Screen, FirstPassClearsTheViewsAndRedrawsTheThreshold) {
    layout();
    scribble();
    pass(0);
    EXPECT_EQ(pixx, 0);
    EXPECT_EQ(opix, 1);
    EXPECT_EQ(count_all(9), 0);
    // Redrawn from view column 1 to maxxv: screen 2 .. 480, its dots counted from there.
    EXPECT_EQ(row_hits(314, 1, 480, White), dotted_from(2, 480));
    EXPECT_EQ(at(1, 329), Red);                    // the level point for avgvu = 0, bottom row, column 0
    EXPECT_EQ(count(White, 1, 398, 480, 462), 0);  // the tuning point of column 0 is clipped away
    host::ViewPortType cur;
    host::getviewsettings(cur);
    expect_view(cur, 1, 9, 480, 248);
}

TEST_F(Screen, WrapClearsTheViewsAgain) {
    layout();
    pass(0);
    pass(100);
    scribble();
    pass(101);
    EXPECT_EQ(count_all(9), 4);  // moving on does not clear
    pass(479 + 5);               // the column comes round again
    EXPECT_EQ(pixx, 5);
    EXPECT_EQ(count_all(9), 0);
    EXPECT_EQ(count(Red, 1, 250, 480, 329), 1);
    EXPECT_EQ(at(6, 329), Red);
    EXPECT_EQ(row_hits(314, 1, 480, White), dotted_from(2, 480));
}

struct tuning_case {
    int16_t column;
    double flat;
    int row;  // in the tuning view; -1: clipped away
};

class TuningPixel : public Screen, public ::testing::WithParamInterface<tuning_case> {};

// On an emptied screen, so that a point the view should have clipped away would show
// wherever it landed (the frame, the title, the other views).
TEST_P(TuningPixel, LandsAtItsRowTwoColumnsBehind) {
    const tuning_case& c = GetParam();
    layout();
    pass(0);
    host::cleardevice();
    flat = c.flat;
    pass(c.column);
    if (c.row < 0) {
        EXPECT_EQ(count_all(White), 0);
    } else {
        EXPECT_EQ(count_all(White), 1);
        EXPECT_EQ(at(1 + c.column - 2, 398 + c.row), White);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TuningPixel,
                         ::testing::Values(tuning_case{10, 1.0, 32}, tuning_case{2, 1.0, 32}, tuning_case{1, 1.0, -1},
                                           tuning_case{10, 1.0 + 1.0 / 24, 0}, tuning_case{10, 1.0 - 1.0 / 24, 64},
                                           tuning_case{10, 1.05, -1}, tuning_case{10, 0.9, -1},
                                           tuning_case{10, 1e300, -1}, tuning_case{10, std::nan(""), -1}));

TEST_F(Screen, TuningPixelAtColumnZeroIsClippedAway) {
    layout();
    pass(0);
    EXPECT_EQ(pixx, 0);
    EXPECT_EQ(count(White, 1, 398, 480, 462), 0);
}

struct level_case {
    double avgvu;
    int row;  // in the level view
};

class LevelPixel : public Screen, public ::testing::WithParamInterface<level_case> {};

TEST_P(LevelPixel, RedAtMaxyvuMinusTheLevel) {
    const level_case& c = GetParam();
    layout();
    pass(0);
    host::cleardevice();
    avgvu = c.avgvu;
    pass(7);
    EXPECT_EQ(count_all(Red), 1);
    EXPECT_EQ(at(1 + 7, 250 + c.row), Red);
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelPixel,
                         ::testing::Values(level_case{0.0, 79}, level_case{15.0, 64}, level_case{2.4, 77},
                                           level_case{79.0, 0}, level_case{79.4, 0},
                                           // above the view: on its top row, not clipped away
                                           level_case{80.0, 0}, level_case{120.0, 0}, level_case{256.0, 0}));

TEST_F(Screen, NotesAtTheirRowsAndOutsideTheRangeNotDrawn) {
    layout();
    pass(0);
    pass(30);
    set_note(1, 60);   // row round(60 sy + oy) = 205
    set_note(2, 120);  // top row
    set_note(3, 50);   // bottom row
    set_note(4, 49);   // below the range
    set_note(5, 121);  // above it
    nfreqs = 5;
    host::cleardevice();  // 49 would land in the level view, 121 above the frame, if not clipped
    drawnotes();
    EXPECT_EQ(column_hits(31, 0, 479, White), (std::vector<int>{9, 9 + 205, 248}));
    EXPECT_EQ(count_all(White), 3);
}

TEST_F(Screen, NoNotesDrawNothingButTheClipMarkStillStands) {
    layout();
    pass(0);
    pass(10);
    set_note(1, 60);
    nfreqs = 0;
    host::cleardevice();
    drawnotes();
    EXPECT_EQ(count_all(White), 0);
    drawclipmark();  // dotted, the whole height of the note view at the current column
    EXPECT_EQ(column_hits(11, 0, 479, White), dotted_from(9, 248));
    EXPECT_EQ(count_all(White), static_cast<int>(dotted_from(9, 248).size()));
}

// With nobody to see the screen (no window, no picture), the passes draw nothing, neither the
// level, the tuning, the notes nor a clip mark, while the column moves on with the blocks; seen
// again, the next pass draws at its own column.
TEST_F(Screen, UnwatchedThePassesDrawNothingAndTheColumnMovesOn) {
    layout();
    pass(0);
    const std::vector<uint8_t> before = snapshot();
    host::graphics_set_watched(false);
    EXPECT_FALSE(host::screen_watched());
    avgvu = 40.0;
    flat = 0.5;
    set_note(1, 60);
    nfreqs = 1;
    for (const int32_t n : {1, 30, 31}) {
        SCOPED_TRACE(n);
        pass(n);
        drawnotes();
        drawclipmark();
        EXPECT_EQ(pixx, n);
        EXPECT_TRUE(snapshot() == before);
    }
    pass(static_cast<int32_t>(maxxv) + 2);  // the wrap clears nothing either
    EXPECT_EQ(pixx, 2);
    EXPECT_TRUE(snapshot() == before);
    host::graphics_set_watched(true);
    pass(static_cast<int32_t>(maxxv) + 5);
    EXPECT_EQ(pixx, 5);
    EXPECT_FALSE(snapshot() == before);
    EXPECT_EQ(at(1 + 5, 250 + 79 - 40), Red);  // the level view's column 5, 40 above its bottom
}

// The pitch analysis shows the note it is sounding, decided over several blocks: a block whose
// estimate is no note still shows it, and nothing shows once it has ended.
TEST_F(Screen, InPitchModeTheSoundingNoteIsDrawn) {
    layout();
    pass(0);
    pass(30);
    analysis = analysis_pitch;
    set_note(1, 60);
    nlns = 1;
    nfreqs = 0;
    host::cleardevice();
    drawnotes();
    EXPECT_EQ(column_hits(31, 0, 479, White), (std::vector<int>{9 + 205}));
    EXPECT_EQ(count_all(White), 1);
    nlns = 0;
    nfreqs = 1;
    host::cleardevice();
    drawnotes();
    EXPECT_EQ(count_all(White), 0);
    analysis = analysis_poles;
}

TEST_F(Screen, ReversedRangeHasNoCTicksAndTheHighestSettingStaysOnTop) {
    lowest_note_in_view = 120;
    highest_note_in_view = 50;
    layout();
    EXPECT_EQ(column_hits(483, 0, 479, White), std::vector<int>{});
    const std::vector<uint8_t> shot = snapshot();
    pass(0);
    pass(20);
    set_note(1, 50);
    set_note(2, 120);
    nfreqs = 2;
    drawnotes();
    EXPECT_EQ(column_hits(21, 9, 248, White), (std::vector<int>{9, 248}));
    expect_text(shot, 486, 0, 1, "147 hz");
    expect_text(shot, 486, 250, 1, "8371 hz");
}

TEST_F(Screen, EqualEndsOfTheRangeLayOutAsOneNoteWide) {
    lowest_note_in_view = 60;
    highest_note_in_view = 60;
    layout();
    EXPECT_DOUBLE_EQ(noteview_sy, -239.0);
    EXPECT_TRUE(std::isfinite(noteview_oy));
    EXPECT_EQ(column_hits(483, 0, 479, White), std::vector<int>{9});
    pass(0);
    pass(3);
    set_note(1, 60);
    set_note(2, 59);
    set_note(3, 61);
    nfreqs = 3;
    drawnotes();
    EXPECT_EQ(count(White, 1, 9, 480, 248), 2);
    EXPECT_EQ(at(4, 9), White);    // the note itself on the top row
    EXPECT_EQ(at(4, 248), White);  // the one below it on the bottom row
}

TEST_F(Screen, LayoutAgainAfterTextModeAndBack) {
    layout();
    const std::vector<uint8_t> first = snapshot();
    pass(0);
    pass(40);
    host::restorecrtmode();
    host::setgraphmode(host::getgraphmode());
    layout();
    EXPECT_EQ(snapshot(), first);
}

// A short synthetic run: a rising and falling level, a drifting tuning, a clip now and then
// and a little melody, three passes of the loop per block, past one wrap of the columns.
void synthetic_run() {
    const int melody[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int32_t block = 0; block < 479 + 200; ++block) {
        for (int k = 0; k < 3; ++k) {
            avgvu = 40 + 35 * std::sin(block / 17.0) + 4 * k;
            flat = 1.0 + std::sin(block / 9.0) / 30;
            lcount = block;
            livedraw();
        }
        if (block % 97 == 13) drawclipmark();
        nfreqs = 0;
        if (avgvu > vuthreshold) {
            set_note(1, melody[(block / 12) % 8]);
            set_note(2, melody[(block / 12) % 8] - 12);
            nfreqs = block % 3 == 0 ? 1 : 2;
        }
        drawnotes();
    }
}

TEST_F(Screen, GoldenPictureOfAShortRun) {
    const std::string golden = source_dir() + "/tests/display/golden/screen.png";
    temp_dir dir;
    host::closegraph();
    host::graphics_configure(host::display_kind::none, dir.file("run.png"));
    start();
    layout();
    synthetic_run();
    const std::vector<uint8_t> shot = snapshot();
    host::closegraph();
    host::graphics_configure(host::display_kind::none, "");
    if (std::getenv("MIRELATH_UPDATE_GOLDEN")) {
        std::string why;
        ASSERT_TRUE(host::png_write_indexed(golden, shot.data(), 640, 480, host::default_palette, 16, why)) << why;
    }
    for (const std::string& file : {golden, dir.file("run.png")}) {
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        std::string why;
        ASSERT_TRUE(host::png_read_rgb(file, w, h, rgb, why)) << why;
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        int wrong = 0, first = -1;
        for (int i = 0; i < 640 * 480; ++i) {
            const host::rgb& c = host::default_palette[shot[i]];
            if (rgb[i * 3] != c.r || rgb[i * 3 + 1] != c.g || rgb[i * 3 + 2] != c.b) {
                if (first < 0) first = i;
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << file << ": first difference at " << first % 640 << "," << first / 640;
    }
}

}  // namespace
