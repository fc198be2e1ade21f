/*
 * Drives change_defaults with scripted key lines and compares the console transcript with one put
 * together from startscreen and startvalues. Globals that the menu sets, such as the radian scale,
 * the ring indexes and the window, are checked apart from the text. A command letter leads to a
 * prompt or a switch, the menu is drawn again with the new value, and D or the end of the input
 * leaves. Expected text therefore grows in the order of the keys, each screen built from the
 * values that hold at that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "analysis/pitchframe.h"
#include "display/menus.h"
#include "menu_fixture.h"

namespace {

using menutest::startscreen;
using menutest::startvalues;

class StartMenu : public menutest::Menus {};

TEST_F(StartMenu, ShowsTheDefaultsAndLeavesOnD) {
    run(change_defaults, "D\n");
    EXPECT_EQ(out(), startscreen() + "D\n");
    // The default 32 divisions of the 4096-sample ring give blocks of 4096 / 32 = 128, and both
    // indexes start one block before the ring's end: 4096 - 128 = 3968.
    EXPECT_EQ(nbuf, 128);
    EXPECT_EQ(bidx, 3968);
    EXPECT_EQ(bidxr, 3968);
}

TEST_F(StartMenu, AChoosesTheOtherAnalysisAndBack) {
    run(change_defaults, "A\nA\na\nD\n");
    startvalues pitch;
    pitch.analysis = "pitch";
    EXPECT_EQ(out(),
              startscreen() + "A\n" + startscreen(pitch) + "A\n" + startscreen() + "a\n" + startscreen(pitch) + "D\n");
    EXPECT_EQ(analysis, analysis_pitch);
}

TEST_F(StartMenu, MoreDivisionsMakeShorterBlocksAndWindow) {
    run(change_defaults, "N\n64\nD\n");
    startvalues after;
    after.nbuf = "64";
    after.ndiv = "64";
    EXPECT_EQ(out(), startscreen() + "N\n" + "enter a multiple of 2 between 8 and 128\n" + "was:32  enter new:64\n" +
                         startscreen(after) + "D\n");
    EXPECT_EQ(ndiv, 64);
    EXPECT_EQ(nbuf, 64);
    EXPECT_EQ(bidx, 4032);
    EXPECT_EQ(bidxr, 4032);
    EXPECT_EQ(wind[32], 2.0);  // the peak at half the block
    // At the points checked the window agrees with 1 - cos(2 pi i / nbuf): for 64 samples that is
    // 1 at both quarters, 2 in the middle and 0 at the end. The tolerance allows for rounding in
    // the cosine.
    EXPECT_NEAR(wind[16], 1.0, 1e-12);
    EXPECT_NEAR(wind[48], 1.0, 1e-12);
    EXPECT_NEAR(wind[64], 0.0, 1e-12);
}

TEST_F(StartMenu, ANewSampleRateChangesTheRadianScale) {
    run(change_defaults, "S\n11025\nD\n");
    startvalues after;
    after.rate = "11025";
    EXPECT_EQ(out(), startscreen() + "S\n" + "was:8000  enter new:11025\n" + startscreen(after) + "D\n");
    EXPECT_EQ(samplerate, 11025);
    EXPECT_NEAR(rel_to_real, 11025 / (2 * std::numbers::pi), 1e-9);
    // The same scale as a plain number, 11025 / 6.28319, which doesn't lean on the formula of the
    // check above.
    EXPECT_NEAR(rel_to_real, 1754.68, 0.005);
}

TEST_F(StartMenu, RateCorrectionScalesTheRadianScaleToo) {
    run(change_defaults, "E\n1.5\nD\n");
    startvalues after;
    after.rate_error = " 1.50000000000000E+0000";
    EXPECT_EQ(out(), startscreen() + "E\n" + "was: 1.000E+0000  enter new:1.5\n" + startscreen(after) + "D\n");
    // The correction multiplies the rate before the division by 2 pi: 8000 * 1.5 = 12000, and
    // 12000 / 6.28319 is about 1909.86.
    EXPECT_DOUBLE_EQ(rel_to_real, 8000 * 1.5 / (2 * std::numbers::pi));
}

TEST_F(StartMenu, FilterChoiceListsTheSixFilters) {
    run(change_defaults, "F\n6\nD\n");
    startvalues after;
    after.cutoff = "2980";
    EXPECT_EQ(out(), startscreen() + "F\n" +
                         "1   c.o. frequency:17897\n"
                         "2   c.o. frequency:15000\n"
                         "3   c.o. frequency:11900\n"
                         "4   c.o. frequency:8900\n"
                         "5   c.o. frequency:5965\n"
                         "6   c.o. frequency:2980\n"
                         "was:4  enter new:6\n" +
                         startscreen(after) + "D\n");
    EXPECT_EQ(filteri, 6);
}

// Refused answers bring the same prompt back with the old value; nothing is stored.
struct refusal {
    const char* command;
    const char* refused;  // answers, one a line
    const char* prompt;   // the prompt each of them gets
    const char* accepted;
    const char* shown;  // what the menu then shows for it ("transform size" for "N")
};

// StartMenu already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second copy of that base.
class StartMenuRefuses : public StartMenu, public ::testing::WithParamInterface<refusal> {};

TEST_P(StartMenuRefuses, TheSamePromptComesBack) {
    const refusal& r = GetParam();
    std::string keys = std::string(r.command) + "\n";
    std::string expected = startscreen() + r.command + "\n";
    // N and F print their heading once, ahead of the first prompt. A refusal repeats the prompt
    // alone, so the headings stay out of the loop below.
    if (std::string(r.command) == "N") expected += "enter a multiple of 2 between 8 and 128\n";
    if (std::string(r.command) == "F") {
        const char* f[] = {"17897", "15000", "11900", "8900", "5965", "2980"};
        for (int i = 0; i < 6; ++i) expected += std::to_string(i + 1) + "   c.o. frequency:" + f[i] + "\n";
    }
    std::string answers = r.refused;
    size_t at = 0;
    // Adds one prompt and its echoed answer for each refused line. Every refused answer in the
    // table must end in a line end: without it find gives npos, npos + 1 wraps to 0 and the loop
    // starts over without end.
    while (at < answers.size()) {
        const size_t nl = answers.find('\n', at);
        expected += std::string(r.prompt) + answers.substr(at, nl - at) + "\n";
        at = nl + 1;
    }
    keys += answers + r.accepted + "\nD\n";
    expected += std::string(r.prompt) + r.accepted + "\n";
    startvalues after;
    switch (r.command[0]) {
        case 'S':
            after.rate = r.shown;
            break;
        case 'E':
            after.rate_error = r.shown;
            break;
        case 'F':
            after.cutoff = r.shown;
            break;
        case 'N':
            // One accepted division shows in two places, as typed and as the block length 4096 /
            // ndiv: 128 goes with 32, and 8 with 512.
            after.ndiv = r.accepted;
            after.nbuf = r.shown;
            break;
    }
    expected += startscreen(after) + "D\n";
    run(change_defaults, keys);
    EXPECT_EQ(out(), expected);
}

// Refused numbers sit just outside the inclusive limits where they can: 1099 and 88001 around 1100
// to 88000, 4.01 above 4.0. For N, being even and within 8 to 128 isn't enough: 4096 / 48 is no
// whole number, so 48 is refused.
INSTANTIATE_TEST_SUITE_P(
    Bounds, StartMenuRefuses,
    ::testing::Values(refusal{"S", "1099\n88001\n", "was:8000  enter new:", "1100", "1100"},
                      refusal{"S", "8k\nfast\n12000.5\n", "was:8000  enter new:", "88000", "88000"},
                      refusal{"E", "0.1\n4.01\nabc\n", "was: 1.000E+0000  enter new:", "0.2",
                              " 2.00000000000000E-0001"},
                      refusal{"E", "0.19999\n", "was: 1.000E+0000  enter new:", "4.0", " 4.00000000000000E+0000"},
                      refusal{"F", "7\n0\none\n", "was:4  enter new:", "1", "17897"},
                      // Only divisions that tile the 4096-sample ring: 8, 16, 32, 64, 128.
                      refusal{"N", "4\n256\n48\n100\n127\n", "was:32  enter new:", "128", "32"},
                      refusal{"N", "24\n12\n", "was:32  enter new:", "8", "512"}));

TEST_F(StartMenu, RefusedDivisionsStoreNothing) {
    // The input ends right after the refused 48, so the prompt gives up and the menu leaves; the
    // block length must still match the old 32 divisions.
    run(change_defaults, "N\n48\n");
    EXPECT_EQ(ndiv, 32);
    EXPECT_EQ(nbuf, 128);
}

TEST_F(StartMenu, EachAcceptedDivisionTilesTheRing) {
    for (int d : {8, 16, 32, 64, 128}) {
        run(change_defaults, "N\n" + std::to_string(d) + "\nD\n");
        EXPECT_EQ(ndiv, d);
        EXPECT_EQ(nbuf * ndiv, 4096);
        EXPECT_EQ(bidx, 4096 - nbuf);
        EXPECT_EQ(wind[nbuf / 2], 2.0);
    }
}

TEST_F(StartMenu, LowerCaseCommandsWork) {
    run(change_defaults, "s\n22050\ne\n2\nn\n16\nf\n1\nd\n");
    startvalues v;
    // The screen text is taken before v changes, because each command is typed on the screen that
    // still shows the old value. Moving an assignment above its line would expect the new value
    // one screen too early.
    std::string expected = startscreen(v) + "s\n" + "was:8000  enter new:22050\n";
    v.rate = "22050";
    expected += startscreen(v) + "e\n" + "was: 1.000E+0000  enter new:2\n";
    v.rate_error = " 2.00000000000000E+0000";
    expected += startscreen(v) + "n\n" + "enter a multiple of 2 between 8 and 128\n" + "was:32  enter new:16\n";
    v.ndiv = "16";
    v.nbuf = "256";
    expected += startscreen(v) + "f\n";
    const char* f[] = {"17897", "15000", "11900", "8900", "5965", "2980"};
    for (int i = 0; i < 6; ++i) expected += std::to_string(i + 1) + "   c.o. frequency:" + f[i] + "\n";
    expected += "was:4  enter new:1\n";
    v.cutoff = "17897";
    expected += startscreen(v) + "d\n";
    EXPECT_EQ(out(), expected);
    EXPECT_EQ(samplerate, 22050);
    EXPECT_DOUBLE_EQ(rel_to_real, 22050 * 2.0 / (2 * std::numbers::pi));
    EXPECT_EQ(ndiv, 16);
    EXPECT_EQ(nbuf, 256);
    EXPECT_EQ(filteri, 1);
}

TEST_F(StartMenu, OnlyTheFirstCharacterIsTheCommand) {
    run(change_defaults, "Sample rate please\n9000\nDone\n");
    EXPECT_EQ(samplerate, 9000);
    // One screen on entry and one after the prompt. If the rest of "Sample rate please" were read
    // as further commands, there would be more.
    EXPECT_EQ(menutest::screens(out()).size(), 2u);
}

TEST_F(StartMenu, ALineStartingWithABlankOnlyRedraws) {
    run(change_defaults, " S\n\nX\nD\n");
    // A leading blank, an empty line and an unknown letter each cost one redraw and change
    // nothing; the S after the blank must not open the rate prompt.
    EXPECT_EQ(out(), startscreen() + " S\n" + startscreen() + "\n" + startscreen() + "X\n" + startscreen() + "D\n");
    EXPECT_EQ(samplerate, 8000);
}

TEST_F(StartMenu, PromptsSkipBlankLinesAndTakeTheFirstWord) {
    run(change_defaults, "S\n\n   \n  12000 and the rest\nD\n");
    startvalues after;
    after.rate = "12000";
    EXPECT_EQ(out(),
              startscreen() + "S\n" + "was:8000  enter new:\n   \n  12000 and the rest\n" + startscreen(after) + "D\n");
}

// With no more input the prompt keeps the old value and the menu leaves as "D" does.
TEST_F(StartMenu, EndOfInputLeavesWithTheOldValues) {
    run(change_defaults, "S\n");
    // The prompt gets no answer and no line end, so the redrawn menu follows it directly. That
    // menu then meets the end of input too and leaves without an echoed command.
    EXPECT_EQ(out(), startscreen() + "S\n" + "was:8000  enter new:" + startscreen());
    EXPECT_EQ(samplerate, 8000);

    run(change_defaults, "");
    EXPECT_EQ(out(), startscreen());

    run(change_defaults, "N\n64\nN\n");  // what was accepted before the end stays
    EXPECT_EQ(ndiv, 64);
    EXPECT_EQ(wind[32], 2.0);
}

// While the menu waits, graphics is in text mode and the text screen holds the menu (a window
// shows it); keys typed into the window answer it; on leaving, graphics is back, cleared.
TEST_F(StartMenu, RunsOnTheTextScreenAndTakesWindowKeys) {
    startgraphics();
    host::setcolor(host::White);
    // Leaves lit pixels on the top row, so that the check of (50, 0) at the end can tell a cleared
    // screen from one merely restored.
    host::line(0, 0, 100, 0);
    // The idle hook is a plain function pointer, so its lambda can't capture and reports through
    // statics. They outlive the test body and are reset by hand for a repeated run.
    static bool textmode_seen;
    static std::string first_row;
    textmode_seen = false;
    first_row.clear();
    host::console_use_scripted("");
    host::console_set_idle_hook(+[] {
        // The hook can be called more than once. A filled first_row marks the first call as done,
        // which keeps that first look at the screen and pushes the D only once.
        if (!first_row.empty()) return;
        textmode_seen = host::graphics_text_mode();
        first_row.assign(host::text_screen(), host::text_cols);
        for (char c : std::string("D\n")) host::console_push_key(c);
    });
    change_defaults();
    // Removed before the checks, so that no later console wait runs this test's hook and feeds it
    // a stray D.
    host::console_set_idle_hook(nullptr);
    EXPECT_TRUE(textmode_seen);
    EXPECT_EQ(first_row.substr(0, 52), "sample rate:8000  rate_error: 1.00000000000000E+0000");
    EXPECT_FALSE(host::graphics_text_mode());
    EXPECT_EQ(host::framebuffer_at(50, 0), 0);  // the graphics screen was cleared
}

}  // namespace
