#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/pitchframe.h"
#include "display/menus.h"
#include "display/screen.h"
#include "menu_fixture.h"
#include "midi/middef.h"
#include "midi/tempo.h"
#include "platform/host/dos.h"

namespace {

using menutest::livescreen;
using menutest::livevalues;
using menutest::screens;
using menutest::times_shown;

// midicsv's reading of a file, as an outside check that it is a well-formed MIDI file.
std::string midicsv(const std::filesystem::path& file) {
    const std::string cmd = "/usr/bin/midicsv '" + file.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << text;
    return text;
}

class LiveMenuScreen : public menutest::Menus {};

TEST_F(LiveMenuScreen, ShowsTheSettingsAndLeavesOnD) {
    lcount = 1234;
    run(modify, "D\n");
    livevalues v;
    v.time = v.entry = "1234";
    EXPECT_EQ(out(), livescreen(v) + "D\n");
    EXPECT_EQ(lcount, 1234);
}

TEST_F(LiveMenuScreen, AChoosesTheOtherAnalysis) {
    run(modify, "A\nD\n");
    livevalues pitch;
    pitch.analysis = "pitch";
    EXPECT_EQ(out(), livescreen() + "A\n" + livescreen(pitch) + "D\n");
    EXPECT_EQ(analysis, analysis_pitch);
}

TEST_F(LiveMenuScreen, ResetFlagShowsAndTogglesButStartsOff) {
    run(modify, "R\nK\nr\nD\n");
    const auto s = screens(out());
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].substr(0, 34), "\ftime:0  t at entry:0 reset:FALSE\n");
    EXPECT_EQ(s[1].substr(0, 33), "\ftime:0  t at entry:0 reset:TRUE\n");
    EXPECT_EQ(s[2].substr(0, 34), "\ftime:0  t at entry:0 reset:FALSE\n");
    EXPECT_EQ(s[3].substr(0, 33), "\ftime:0  t at entry:0 reset:TRUE\n");
}

TEST_F(LiveMenuScreen, FewerPolesShowFewerNotes) {
    run(modify, "N\n3\nD\n");
    livevalues v;
    v.nnotes = "1";
    v.npoles = "3";
    EXPECT_EQ(out(), livescreen() + "N\n" + "was:4  enter new:3\n" + livescreen(v) + "D\n");
    EXPECT_EQ(npoles, 3);
}

TEST_F(LiveMenuScreen, EveryPromptHasItsBounds) {
    run(modify,
        "N\n1\n17\n16\nM\n0\n127\n126\nG\n0.0000001\n1000001\n2.5\nT\n127.5\n-1\n0\nH\n128\n-1\n127\nL\n128\n0\nD\n");
    const std::string o = out();
    EXPECT_NE(o.find("was:4  enter new:1\nwas:4  enter new:17\nwas:4  enter new:16\n"), std::string::npos);
    EXPECT_NE(o.find("was:30  enter new:0\nwas:30  enter new:127\nwas:30  enter new:126\n"), std::string::npos);
    EXPECT_NE(o.find("was: 1.000E-0003  enter new:0.0000001\nwas: 1.000E-0003  enter new:1000001\n"
                     "was: 1.000E-0003  enter new:2.5\n"),
              std::string::npos);
    EXPECT_NE(o.find("was: 1.500E+0001  enter new:127.5\nwas: 1.500E+0001  enter new:-1\n"
                     "was: 1.500E+0001  enter new:0\n"),
              std::string::npos);
    EXPECT_NE(o.find("was:120  enter new:128\nwas:120  enter new:-1\nwas:120  enter new:127\n"), std::string::npos);
    EXPECT_NE(o.find("was:50  enter new:128\nwas:50  enter new:0\n"), std::string::npos);
    livevalues v;
    v.nnotes = "8";
    v.npoles = "16";
    v.midi = "126";
    v.gain = " 2.50000000000000E+0000";
    v.vu = "    0";
    v.hi = "G9";
    v.hifreq = "  12544.00";
    v.lo = "C-1";
    v.lofreq = "      8.18";
    EXPECT_EQ(screens(o).back(), livescreen(v) + "D\n");
}

// The layout divides by the span of the note range: neither end may be set to the other.
TEST_F(LiveMenuScreen, NoteRangeEndsMustDiffer) {
    run(modify, "H\n50\n60\nL\n60\n55\nD\n");
    const std::string o = out();
    EXPECT_NE(o.find("H\nwas:120  enter new:50\nwas:120  enter new:60\n"), std::string::npos);
    EXPECT_NE(o.find("L\nwas:50  enter new:60\nwas:50  enter new:55\n"), std::string::npos);
    EXPECT_EQ(highest_note_in_view, 60);
    EXPECT_EQ(lowest_note_in_view, 55);
    const std::string last = screens(o).back();
    EXPECT_NE(last.find("hi: C4    lo:G3\n    261.60        196.00\n"), std::string::npos);
}

TEST_F(LiveMenuScreen, AOneCharacterFileNameIsAskedAgain) {
    run(modify, "F\nx\nsong.mid\nD\n");
    livevalues v;
    v.file = "song.mid";
    EXPECT_EQ(out(), livescreen() + "F\n" + "was:test.mid  enter new:\nx\n" + "was:x  enter new:\nsong.mid\n" +
                         livescreen(v) + "D\n");
    EXPECT_EQ(outfname, "song.mid");
}

// A name is shown as every message shows it: its control bytes (and bytes that are not UTF-8)
// escaped, on the menu's "file name :" line and after the prompt's "was:". The typed line's echo
// is the terminal's own.
TEST_F(LiveMenuScreen, AFileNameIsShownWithItsControlBytesEscaped) {
    const struct {
        const char* what;
        std::string name, shown;
    } cases[] = {
        {"an escape sequence", "a\x1b[2Jb.mid", "a\\x1b[2Jb.mid"},
        {"a tab and a bell", "tab\there\a.mid", "tab\\x09here\\x07.mid"},
        {"a C1 control as UTF-8",
         "\xc2\x9b"
         "2J.mid",
         "\\xc2\\x9b"
         "2J.mid"},
        {"a byte that is not UTF-8", "\xff.mid", "\\xff.mid"},
        {"printable UTF-8 stays", "s\xc3\xb8ng.mid", "s\xc3\xb8ng.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outfname = "test.mid";
        host::console_output_clear();
        run(modify, "F\n" + c.name + "\nF\nok.mid\nD\n");
        livevalues named, ok;
        named.file = c.shown;
        ok.file = "ok.mid";
        EXPECT_EQ(out(), livescreen() + "F\n" + "was:test.mid  enter new:\n" + c.name + "\n" + livescreen(named) +
                             "F\n" + "was:" + c.shown + "  enter new:\n" + "ok.mid\n" + livescreen(ok) + "D\n");
        EXPECT_EQ(outfname, "ok.mid");
    }
}

// A name given with "F" is checked when it is given: one the file cannot be written under is
// refused with the reason, the message stays until Enter, and the name that stood is kept.
TEST_F(LiveMenuScreen, AFileNameThatCannotBeWrittenIsRefusedWithTheReason) {
    std::filesystem::create_directory(dir.path() / "sub");
    std::ofstream(dir.path() / "plain") << "x";
    const long name_max = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 4);
    const struct {
        std::string name;
        int code;
    } cases[] = {
        {"nodir/take.mid", ENOENT},
        {"plain/take.mid", ENOTDIR},
        {"sub", EISDIR},
        {std::string(static_cast<size_t>(name_max) + 1, 'n'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::console_output_clear();
        outfname = "song.mid";
        run(modify, "F\n" + c.name + "\n\nD\n");
        livevalues v;
        v.file = "song.mid";
        EXPECT_EQ(out(), livescreen(v) + "F\n" + "was:song.mid  enter new:\n" + c.name + "\n" +
                             "cannot write MIDI file \"" + c.name + "\": " + host::dos_errortext(c.code) + " (error " +
                             std::to_string(c.code) + "); the file name stays \"song.mid\"\n" + "\n" + livescreen(v) +
                             "D\n");
        EXPECT_EQ(outfname, "song.mid");
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"pas.exe", "plain", "sub"}));  // nothing made, nothing left
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sub"));
}

// Names longer than the menu's designed 255 characters are used whole: the file "W" writes is
// the one named, and nothing is written anywhere else.
TEST_F(LiveMenuScreen, ALongNameGivenWithFIsUsedWhole) {
    const long name_max = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 4);
    const std::filesystem::path deep =
        dir.path() / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
    std::filesystem::create_directories(deep);
    const std::string longest = std::string(static_cast<size_t>(name_max) - 4, 'n') + ".mid";
    for (const std::string& name : {(deep / "take.mid").string(), (dir.path() / longest).string()}) {
        SCOPED_TRACE(name.size());
        ASSERT_GT(name.size(), 255u);
        host::console_output_clear();
        outfname = "test.mid";
        lcount = mcount = 20;
        startmidifile(0, 35421, tpq, "mirelathed");
        run(modify, "F\n" + name + "\nW\nD\n");
        EXPECT_EQ(outfname, name);
        EXPECT_EQ(out().find("cannot write"), std::string::npos) << out();
        EXPECT_NE(midicsv(name).find("2, 20, End_track"), std::string::npos);
    }
    // Only the files named were made, each where its name says.
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);  // the mixer utility and the two takes
    EXPECT_TRUE(std::filesystem::exists(deep / "take.mid"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / longest));
}

TEST_F(LiveMenuScreen, UnknownKeysAndBlankLinesRedraw) {
    run(modify, "Z\n\n D\nD\n");
    EXPECT_EQ(out(), livescreen() + "Z\n" + livescreen() + "\n" + livescreen() + " D\n" + livescreen() + "D\n");
}

// "W" writes the recording and starts a new one at time 0; a second "W" replaces the file.
TEST_F(LiveMenuScreen, WriteTwiceReplacesTheFile) {
    const std::filesystem::path file = dir.path() / "take.mid";
    outfname = file.string();
    lcount = 100;
    mcount = 100;
    startmidifile(0, 35421, tpq, "mirelathed");
    static std::vector<std::string> versions;
    static std::string watched;
    versions.clear();
    watched = file.string();
    host::console_use_scripted("W\nW\nD\n");
    host::console_set_idle_hook(+[] {
        std::ifstream in(watched, std::ios::binary);
        if (!in) return;
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (versions.empty() || versions.back() != bytes) versions.push_back(bytes);
    });
    modify();
    host::console_set_idle_hook(nullptr);

    const auto s = screens(out());
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].substr(0, 38), "\ftime:100  t at entry:100 reset:FALSE\n");
    EXPECT_EQ(s[1].substr(0, 34), "\ftime:0  t at entry:0 reset:FALSE\n");
    EXPECT_EQ(s[2].substr(0, 34), "\ftime:0  t at entry:0 reset:FALSE\n");
    EXPECT_EQ(lcount, 0);
    EXPECT_EQ(mcount, 0);

    ASSERT_EQ(versions.size(), 2u);
    const std::filesystem::path first = dir.path() / "first.mid";
    std::ofstream(first, std::ios::binary) << versions[0];
    const std::string csv1 = midicsv(first);
    const std::string csv2 = midicsv(file);
    EXPECT_NE(csv1.find("2, 100, End_track"), std::string::npos) << csv1;
    EXPECT_NE(csv2.find("2, 0, End_track"), std::string::npos) << csv2;
    EXPECT_EQ(csv2.find("2, 100,"), std::string::npos) << csv2;
    EXPECT_GT(midi_stream_bytes(), 0);  // the new recording goes on
}

// A write that fails keeps the recording and the menu; another name can then be tried.
TEST_F(LiveMenuScreen, AFailedWriteKeepsTheRecording) {
    const std::filesystem::path good = dir.path() / "good.mid";
    outfname = (dir.path() / "no such folder" / "take.mid").string();
    lcount = 50;
    mcount = 50;
    startmidifile(0, 35421, tpq, "mirelathed");
    run(modify, "W\n\nF\n" + good.string() + "\nW\nD\n");
    const std::string o = out();
    const auto s = screens(o);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_NE(s[0].find("W\ncannot write MIDI file"), std::string::npos) << s[0];
    EXPECT_EQ(s[1].substr(0, 36), "\ftime:50  t at entry:50 reset:FALSE\n");
    EXPECT_EQ(s[3].substr(0, 34), "\ftime:0  t at entry:0 reset:FALSE\n");
    const std::string csv = midicsv(good);
    EXPECT_NE(csv.find("2, 50, End_track"), std::string::npos) << csv;
}

// The wait after a failed write's message ends with the input; the menu then leaves as "D" does.
TEST_F(LiveMenuScreen, AFailedWriteAtTheEndOfInputLeavesTheMenu) {
    outfname = (dir.path() / "no such folder" / "take.mid").string();
    lcount = 50;
    mcount = 50;
    startmidifile(0, 35421, tpq, "mirelathed");
    const int32_t held = midi_stream_bytes();
    run(modify, "W\n");
    livevalues v;
    v.time = v.entry = "50";
    v.file = outfname;
    EXPECT_EQ(out(), livescreen(v) + "W\n" + "cannot write MIDI file \"" + outfname + "\": " +
                         host::dos_errortext(ENOENT) + " (error " + std::to_string(ENOENT) + ")\n" + livescreen(v));
    EXPECT_EQ(lcount, 50);
    EXPECT_GE(midi_stream_bytes(), held);  // the recording is still held
}

// Standard output takes one file, the one written at the end: "W" leaves it alone and says so.
TEST_F(LiveMenuScreen, WriteNowIsRefusedOnStandardOutput) {
    outfname = "-";
    lcount = 50;
    mcount = 50;
    startmidifile(0, 35421, tpq, "mirelathed");
    const int32_t held = midi_stream_bytes();
    run(modify, "W\n\nD\n");
    livevalues v;
    v.time = v.entry = "50";
    v.file = "-";
    EXPECT_EQ(out(), livescreen(v) + "W\n" +
                         "standard output takes one MIDI file, written at the end; to write one now, name a file "
                         "with F\n" +
                         "\n" + livescreen(v) + "D\n");
    EXPECT_EQ(lcount, 50);
    EXPECT_EQ(midi_stream_bytes(), held);  // the recording goes on, unclosed
}

// The failed write's message shows the name's control bytes escaped, so they do not reach the
// terminal as commands; the rest of the line is as ever.
TEST_F(LiveMenuScreen, AFailedWriteShowsTheNameEscaped) {
    const std::string folder = (dir.path() / "no such").string();
    outfname = folder + "\x1b[2J\x1b]0;x\x07/take.mid";
    lcount = 50;
    mcount = 50;
    startmidifile(0, 35421, tpq, "mirelathed");
    run(modify, "W\n");
    const std::string want = "W\ncannot write MIDI file \"" + folder +
                             "\\x1b[2J\\x1b]0;x\\x07/take.mid\": " + host::dos_errortext(ENOENT) + " (error " +
                             std::to_string(ENOENT) + ")\n";
    EXPECT_NE(out().find(want), std::string::npos) << out();
}

// Commands in lower case act as in upper case.
TEST_F(LiveMenuScreen, LowerCaseCommandsWork) {
    run(modify, "h\n60\nl\n55\nt\n40\ng\n2\nm\n20\nn\n6\nf\nab.mid\nr\nd\n");
    const auto s = screens(out());
    ASSERT_EQ(s.size(), 9u);
    livevalues v;
    v.reset = "TRUE";
    v.hi = "C4";
    v.hifreq = "    261.60";
    v.lo = "G3";
    v.lofreq = "    196.00";
    v.vu = "   40";
    v.gain = " 2.00000000000000E+0000";
    v.midi = "20";
    v.nnotes = "3";
    v.npoles = "6";
    v.file = "ab.mid";
    EXPECT_EQ(s.back(), livescreen(v) + "d\n");
}

TEST_F(LiveMenuScreen, EndOfInputLeavesWithTheOldValue) {
    run(modify, "T\n");
    EXPECT_EQ(out(), livescreen() + "T\n" + "was: 1.500E+0001  enter new:" + livescreen());
    EXPECT_EQ(vuthreshold, 15.0);
}

// On leaving, the layout is drawn again with the new threshold.
TEST_F(LiveMenuScreen, NewThresholdMovesTheThresholdLine) {
    startgraphics();
    setup_viewports(lowest_note_in_view, highest_note_in_view, vuthreshold, noteview_sy, noteview_oy, vumeterview,
                    noteview, spectrum_view, flatview, maxyvu, maxyv, maxxv);
    auto dots = [](int y) {
        int n = 0;
        for (int x = vumeterview.x1; x <= vumeterview.x2; ++x) n += host::framebuffer_at(x, y) == host::White;
        return n;
    };
    const int old_row = vumeterview.y2 - 15, new_row = vumeterview.y2 - 40;
    ASSERT_GT(dots(old_row), 0);
    ASSERT_EQ(dots(new_row), 0);
    run(modify, "T\n40\nD\n");
    EXPECT_EQ(vuthreshold, 40.0);
    EXPECT_EQ(dots(old_row), 0);
    EXPECT_GT(dots(new_row), 0);
    EXPECT_LT(dots(new_row), vumeterview.x2 - vumeterview.x1 + 1);  // dotted
}

// While the menu waits, graphics is in text mode and the text screen holds the menu (a window
// shows it); keys typed into the window answer it; on leaving, the layout is drawn again.
TEST_F(LiveMenuScreen, RunsOnTheTextScreenAndTakesWindowKeys) {
    startgraphics();
    static bool textmode_seen;
    static std::string shown;
    textmode_seen = false;
    shown.clear();
    host::console_use_scripted("");
    host::console_set_idle_hook(+[] {
        if (!shown.empty()) return;
        textmode_seen = host::graphics_text_mode();
        shown.assign(host::text_screen(), host::text_cols * host::text_rows);
        for (char c : std::string("d\n")) host::console_push_key(c);
    });
    modify();
    host::console_set_idle_hook(nullptr);
    EXPECT_TRUE(textmode_seen);
    EXPECT_NE(shown.find("W    write to present file name, then start a new file"), std::string::npos);
    EXPECT_NE(shown.find("enter one of the keys indicated, or D for done"), std::string::npos);
    EXPECT_FALSE(host::graphics_text_mode());
    // The note view's frame is back.
    EXPECT_EQ(host::framebuffer_at(noteview.x1 - 1, noteview.y1 + 10), host::White);
    EXPECT_EQ(host::framebuffer_at(noteview.x2 + 1, noteview.y1 + 10), host::White);
}

// ---- with the card capturing ----

class LiveMenuCapturing : public menutest::LiveMenu {};

TEST_F(LiveMenuCapturing, TimeGrowsBetweenRedraws) {
    run(modify, "\n\n\n\nD\n");
    const auto t = times_shown(out());
    ASSERT_EQ(t.size(), 5u);
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GT(t[i], t[i - 1]);
}

// The value after "t at entry:" on the first screen of `text`.
long entry_shown(const std::string& text) {
    const size_t at = text.find("  t at entry:");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 13, nullptr, 10);
}

TEST_F(LiveMenuCapturing, LeavingKeepsTheBlocksCountedMeanwhile) {
    run(modify, "\n\n\n\nD\n");
    const auto t = times_shown(out());
    EXPECT_GT(t.back(), entry_shown(out()) + 3);
    EXPECT_GE(lcount, t.back());
}

struct resetcase {
    const char* keys;
};

class LiveMenuSetsBack : public menutest::LiveMenu, public ::testing::WithParamInterface<resetcase> {};

// Also when the input ends: leaving then is leaving as "D" does.
TEST_P(LiveMenuSetsBack, TheCountOnLeavingAfterR) {
    run(modify, GetParam().keys);
    const auto t = times_shown(out());
    const long entry = entry_shown(out());
    ASSERT_GT(t.back(), entry + 6);  // the card counted on while the menu was open
    // Set back on leaving; only the blocks of the one instruction boundary after it follow.
    EXPECT_GE(lcount, entry);
    EXPECT_LE(lcount, entry + 2);
}

INSTANTIATE_TEST_SUITE_P(Leaving, LiveMenuSetsBack,
                         ::testing::Values(resetcase{"R\n\n\n\nD\n"}, resetcase{"R\n\n\n\n"},
                                           resetcase{"\nK\nR\n\nd\n"}));

// Leaving at once with "D" (time passing while the key is typed): the blocks counted meanwhile
// are kept, unless "R" asked for the count to be set back.
struct leavecase {
    const char* keys;
    bool setback;
};

class LiveMenuLeavesAtOnce : public menutest::LiveMenu, public ::testing::WithParamInterface<leavecase> {};

TEST_P(LiveMenuLeavesAtOnce, TheCountOnLeaving) {
    host::console_set_idle_hook(+[] {
        for (int i = 0; i < 10; ++i) pc::boundary();  // about a dozen blocks a key
    });
    run(modify, GetParam().keys);
    host::console_set_idle_hook(nullptr);
    const long entry = entry_shown(out());
    ASSERT_GE(entry, 0);
    if (GetParam().setback) {
        EXPECT_GE(lcount, entry);
        EXPECT_LE(lcount, entry + 2);
    } else {
        EXPECT_GE(lcount, entry + 15);
    }
}

INSTANTIATE_TEST_SUITE_P(Leaving, LiveMenuLeavesAtOnce,
                         ::testing::Values(leavecase{"D\n", false}, leavecase{"d\n", false},
                                           leavecase{"R\nD\n", true}));

// The card is paused while the new rate is typed, and runs again afterwards.
TEST_F(LiveMenuCapturing, SampleRateIsTypedWithTheCardPaused) {
    static std::vector<int32_t> during_prompt;
    static size_t seen;
    during_prompt.clear();
    seen = 0;
    host::console_use_scripted("S\n999\n88001\n1000\n\nD\n");
    host::console_set_idle_hook(+[] {
        const std::string o = host::console_output();
        if (o.size() == seen) return;
        seen = o.size();
        if (o.size() >= 12 && o.compare(o.size() - 12, 12, "  enter new:") == 0) during_prompt.push_back(lcount);
    });
    modify();
    host::console_set_idle_hook(nullptr);
    const std::string o = out();
    EXPECT_NE(o.find("S\nchanging sample rate\nwas:8000  enter new:999\nwas:8000  enter new:88001\n"
                     "was:8000  enter new:1000\n"),
              std::string::npos)
        << o;
    EXPECT_EQ(samplerate, 1000);
    EXPECT_NEAR(rel_to_real, 1000 / (2 * std::numbers::pi), 1e-9);
    ASSERT_EQ(during_prompt.size(), 3u);
    EXPECT_EQ(during_prompt[0], during_prompt[1]);
    EXPECT_EQ(during_prompt[1], during_prompt[2]);
    // At 1000 Hz a block takes 128 ms: the card counts on, slowly.
    const int32_t before = lcount;
    for (int i = 0; i < 40; ++i) pc::boundary();
    EXPECT_GT(lcount, before);
}

// With the block tempo, a new rate is a tempo event at the time it was typed, on the track
// being recorded; without it the file is left as designed.
TEST_F(LiveMenuCapturing, ANewSampleRateIsATempoEventWithTheBlockTempo) {
    for (const bool block : {false, true}) {
        tempoblock = block;
        samplerate = 8000;
        mcount = 40;
        startmidifile(0, 35421, tpq, "mirelathed");
        run(modify, "S\n12000\nD\n");
        EXPECT_EQ(samplerate, 12000);
        const std::filesystem::path file = dir.path() / (block ? "block.mid" : "fixed.mid");
        ASSERT_TRUE(writemidifile(file.string(), 60));
        const std::string csv = midicsv(file);
        EXPECT_NE(csv.find(block ? "1, 0, Tempo, 238154\n" : "1, 0, Tempo, 500000\n"), std::string::npos) << csv;
        EXPECT_EQ(csv.find("2, 40, Tempo, 157696\n") != std::string::npos, block) << csv;
        EXPECT_EQ(csv.find("2, 40, Tempo") != std::string::npos, block) << csv;
    }
    tempoblock = false;
}

}  // namespace

namespace {

// A failed "W" leaves the recording as it was before the write: whatever happens later, the file
// finally written closes its track at the time of that write, once.
struct failedwritecase {
    const char* what;
    bool held;         // a note still sounds at the failed write
    int failedwrites;  // at times 50, 80, ...
};

std::string failedwritename(const ::testing::TestParamInfo<failedwritecase>& p) {
    return std::string(p.param.held ? "Held" : "Silence") + std::to_string(p.param.failedwrites);
}

class LiveMenuFailedWrite : public menutest::Menus, public ::testing::WithParamInterface<failedwritecase> {};

TEST_P(LiveMenuFailedWrite, TheFileWrittenLaterEndsAtItsOwnTime) {
    const failedwritecase c = GetParam();
    const std::filesystem::path good = dir.path() / "ok.mid";
    startmidifile(0, 35421, tpq, "mirelathed");
    tnpairs a4 = {};
    a4.MIDIn = 69;
    a4.MIDIv = 100;
    setnoteon(10, a4);
    if (!c.held) setnoteoff(30, a4);
    for (int i = 0; i < c.failedwrites; ++i) {
        outfname = (dir.path() / "no such folder" / "x.mid").string();
        lcount = mcount = 50 + 30 * i;
        run(modify, "W\n\nD\n");
        EXPECT_NE(out().find("cannot write MIDI file"), std::string::npos);
    }
    lcount = mcount = 251;
    outfname = good.string();
    ASSERT_TRUE(closeandwrite());

    const std::string csv = midicsv(good);
    std::vector<std::string> track;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("2, ", 0) == 0) track.push_back(line);
    std::vector<std::string> want = {"2, 0, Start_track", "2, 0, MIDI_port, 1", "2, 0, Title_t, \"mirelathed\"",
                                     "2, 10, Note_on_c, 0, 69, 100"};
    if (!c.held) want.push_back("2, 30, Note_off_c, 0, 69, 100");
    want.push_back("2, 251, Control_c, 0, 123, 0");
    want.push_back("2, 251, End_track");
    EXPECT_EQ(track, want) << csv;
}

INSTANTIATE_TEST_SUITE_P(Paths, LiveMenuFailedWrite,
                         ::testing::Values(failedwritecase{"a note held", true, 1},
                                           failedwritecase{"silence", false, 1},
                                           failedwritecase{"the second write fails too", true, 2},
                                           failedwritecase{"silence, two failed writes", false, 2}),
                         failedwritename);

}  // namespace
