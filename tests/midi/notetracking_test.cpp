// Note tracking: the events one block's notes produce against the notes sounding, and over
// successive blocks one note-off for every note-on.
#include <algorithm>
#include <random>
#include <vector>

#include "analysis/frame.h"
#include "capture/capture.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "midi/outputs.h"
#include "midifixture.h"

using namespace miditest;

namespace {

// Sets up the notes already sounding (last_notes_sent, nlns) and those of the current block
// (corrected_notes, nfreqs), puts the time in mcount, calls sendmidievents and reads the resulting
// events back from the stream or the written file. All of this is shared global state, so it must
// be filled before the call, and a stream must have been started. After the call the current notes
// have become the sounding ones, which is what links one block to the next.
struct nv {
    uint8_t n, v;
    friend bool operator==(const nv&, const nv&) = default;
};

struct ev {
    bool on;
    uint8_t n, v;
    friend bool operator==(const ev&, const ev&) = default;
};

// Lets a failed comparison print readable notes; without the int casts the uint8_t values would
// come out as characters.
std::ostream& operator<<(std::ostream& o, const ev& e) {
    return o << (e.on ? "on " : "off ") << int(e.n) << "/" << int(e.v);
}
std::ostream& operator<<(std::ostream& o, const nv& e) { return o << int(e.n) << "/" << int(e.v); }

class NoteTrackingTest : public MidiTest {};

TEST_F(NoteTrackingTest, EventsOfOneBlock) {
    const struct {
        const char* what;
        std::vector<nv> sounding;
        std::vector<nv> current;
        std::vector<ev> events;
        std::vector<nv> after = {};  // the sounding notes afterwards, where not the current ones
    } cases[] = {
        {"no notes now: every sounding note ends", {{60, 70}, {64, 80}}, {}, {{false, 60, 70}, {false, 64, 80}}},
        {"nothing sounding: every note starts", {}, {{60, 50}, {67, 90}}, {{true, 60, 50}, {true, 67, 90}}},
        {"velocity up by 21: ended with its last velocity and struck again",
         {{60, 60}},
         {{60, 81}},
         {{false, 60, 60}, {true, 60, 81}}},
        {"velocity up by 20 does not", {{60, 60}}, {{60, 80}}, {}},
        {"velocity down by 21 strikes it again too", {{60, 81}}, {{60, 60}}, {{false, 60, 81}, {true, 60, 60}}},
        {"a note gone ends with its last velocity", {{60, 90}, {62, 40}}, {{62, 45}}, {{false, 60, 90}}},
        {"the same new note twice starts once, as its first entry",
         {},
         {{60, 50}, {60, 70}},
         {{true, 60, 50}},
         {{60, 50}}},
        {"the same sounding note twice ends once", {{60, 50}, {60, 70}}, {{62, 1}}, {{false, 60, 50}, {true, 62, 1}}},
        {"a number twice among the sounding ones is compared as its first entry",
         {{60, 10}, {60, 100}},
         {{60, 50}},
         {{false, 60, 10}, {true, 60, 50}}},
        {"the first entry does not jump: nothing", {{60, 40}, {60, 100}}, {{60, 50}}, {}},
        {"a sounding note twice in the block: nothing, and once among the sounding",
         {{60, 50}},
         {{62, 30}, {60, 55}, {60, 127}},
         {{true, 62, 30}},
         {{62, 30}, {60, 55}}},
        {"a sounding note twice whose first entry jumps: struck again once",
         {{60, 50}},
         {{60, 100}, {60, 100}},
         {{false, 60, 50}, {true, 60, 100}},
         {{60, 100}}},
        {"offs in sounding order before ons in current order",
         {{64, 60}, {60, 60}, {67, 60}},
         {{76, 30}, {60, 60}, {72, 40}},
         {{false, 64, 60}, {false, 67, 60}, {true, 76, 30}, {true, 72, 40}}},
        {"a note struck again ends among the offs, in sounding order",
         {{64, 60}, {60, 20}, {67, 60}},
         {{60, 90}, {72, 40}},
         {{false, 64, 60}, {false, 60, 20}, {false, 67, 60}, {true, 60, 90}, {true, 72, 40}}},
        {"a steady note gives nothing", {{48, 100}, {55, 100}}, {{55, 100}, {48, 100}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startmidifile(0, 35421, 15, "mirelathed");
        const size_t start = streambytes().size();
        nlns = int16_t(c.sounding.size());
        for (size_t i = 0; i < c.sounding.size(); ++i) last_notes_sent[i + 1] = note(c.sounding[i].n, c.sounding[i].v);
        nfreqs = int16_t(c.current.size());
        for (size_t i = 0; i < c.current.size(); ++i) corrected_notes[i + 1] = note(c.current[i].n, c.current[i].v);
        mcount = 37;

        sendmidievents();

        // Every event is stamped with the block's time: 37 after the start, then 0 apart.
        const bytes s = streambytes();
        std::vector<ev> got;
        for (size_t p = start; p + 4 <= s.size(); p += 4) {
            EXPECT_EQ(s[p], p == start ? 37 : 0);
            EXPECT_TRUE(s[p + 1] == 0x90 || s[p + 1] == 0x80);
            got.push_back({s[p + 1] == 0x90, s[p + 2], s[p + 3]});
        }
        EXPECT_EQ(s.size(), start + 4 * got.size());
        EXPECT_EQ(got, c.events);

        // The block's notes are now the sounding ones, each number once.
        std::vector<nv> now;
        for (int i = 1; i <= nlns; ++i) now.push_back({last_notes_sent[i].MIDIn, last_notes_sent[i].MIDIv});
        EXPECT_EQ(now, c.after.empty() ? c.current : c.after);
        releasestream();
    }
}

TEST_F(NoteTrackingTest, WhileStoppedNothingIsWrittenButTheNotesAreTakenOver) {
    startmidifile(0, 35421, 15, "mirelathed");
    const bytes before = streambytes();
    nlns = 1;
    last_notes_sent[1] = note(60, 60);
    nfreqs = 2;
    corrected_notes[1] = note(62, 70);
    corrected_notes[2] = note(64, 71);
    mcount = 5;
    stop = true;
    sendmidievents();
    // Without the stop flag these notes would have given an off for 60 and ons for 62 and 64.
    EXPECT_EQ(streambytes(), before);
    ASSERT_EQ(nlns, 2);
    EXPECT_EQ(last_notes_sent[1].MIDIn, 62);
    EXPECT_EQ(last_notes_sent[2].MIDIn, 64);
}

// A few blocks in a row, written as a file: one note-on per note, struck again (ended and
// started) on jumps, one note-off when it goes, and all-notes-off at the end.
TEST_F(NoteTrackingTest, SuccessiveBlocksMakeAPlayableFile) {
    startmidifile(0, 35421, 15, "mirelathed");
    nlns = 0;
    const std::vector<std::vector<nv>> blocks = {
        {{60, 50}},            // 1: on 60
        {{60, 55}, {64, 40}},  // 2: on 64
        {{60, 75}, {64, 40}},  // 3: 60 +20: nothing
        {{60, 96}, {64, 40}},  // 4: 60 +21: off 60 (velocity 75), on 60
        {{64, 40}},            // 5: off 60 (velocity 96)
        {},                    // 6: off 64
        {},                    // 7: nothing
        {{67, 127}},           // 8: on 67
    };
    for (size_t b = 0; b < blocks.size(); ++b) {
        nfreqs = int16_t(blocks[b].size());
        for (size_t i = 0; i < blocks[b].size(); ++i) corrected_notes[i + 1] = note(blocks[b][i].n, blocks[b][i].v);
        mcount = int32_t(3 * (b + 1));
        sendmidievents();
    }
    ASSERT_TRUE(writemidifile(path("blocks.mid"), 30));
    const bytes events = {3, 0x90, 60, 50,  3, 0x90, 64,   40,   6,    0x80, 60,   75,
                          0, 0x90, 60, 96,  3, 0x80, 60,   96,   3,    0x80, 64,   40,
                          6, 0x90, 67, 127, 6, 0xB0, 0x7B, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(readfile(path("blocks.mid")), layout(15, "mirelathed", events));
    const csv m = midicsv(path("blocks.mid"));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.lines, csvlines(15, "mirelathed",
                                {"3, Note_on_c, 0, 60, 50", "6, Note_on_c, 0, 64, 40", "12, Note_off_c, 0, 60, 75",
                                 "12, Note_on_c, 0, 60, 96", "15, Note_off_c, 0, 60, 96", "18, Note_off_c, 0, 64, 40",
                                 "24, Note_on_c, 0, 67, 127", "30, Control_c, 0, 123, 0"},
                                30));
}

// The channel events note tracking hands to the outputs, with their times.
struct chev {
    int32_t tick;
    bool on;
    uint8_t n, v;
    friend bool operator==(const chev&, const chev&) = default;
};
std::ostream& operator<<(std::ostream& o, const chev& e) {
    return o << e.tick << (e.on ? " on " : " off ") << int(e.n) << "/" << int(e.v);
}

std::vector<chev> handed;
void recordevent(int32_t ltime, uint8_t status, uint8_t data1, uint8_t data2) {
    handed.push_back({ltime, status == 0x90, data1, data2});
}

// Where the events break the pairing: a note-on for a number that sounds, or a note-off for one
// that does not. Empty when every note-on has exactly one note-off before its number starts again.
std::vector<chev> unpaired(const std::vector<chev>& events) {
    bool sounding[128] = {};
    std::vector<chev> bad;
    for (const chev& e : events) {
        if (sounding[e.n] == e.on) bad.push_back(e);
        sounding[e.n] = e.on;
    }
    return bad;
}

class PairingTest : public MidiTest {
  protected:
    void SetUp() override {
        MidiTest::SetUp();
        handed.clear();
        ASSERT_TRUE(addmidioutput({"recorder", &recordevent}));
        startmidifile(0, 35421, 15, "mirelathed");
        nlns = 0;
    }
    void TearDown() override {
        removemidioutput(&recordevent);
        MidiTest::TearDown();
    }
    // Blocks at ticks 1, 2, 3 ...
    static void blocks(const std::vector<std::vector<nv>>& notes) {
        for (size_t b = 0; b < notes.size(); ++b) {
            nfreqs = int16_t(notes[b].size());
            for (size_t i = 0; i < notes[b].size(); ++i) corrected_notes[i + 1] = note(notes[b][i].n, notes[b][i].v);
            mcount = int32_t(b + 1);
            sendmidievents();
        }
    }
};

// Two poles that snap to one note, and velocities that jump, as the analysis of a tone at half the
// card's rate or of a slow sine gives them.
TEST_F(PairingTest, ANoteFoundTwiceOrStruckAgainGetsOneNoteOffPerNoteOn) {
    const struct {
        const char* what;
        std::vector<std::vector<nv>> blocks;
        std::vector<chev> events;
    } cases[] = {
        {"found twice while it sounds, then gone: one note-off",
         {{{35, 127}}, {{35, 127}, {35, 127}}, {{28, 127}}},
         {{1, true, 35, 127}, {3, false, 35, 127}, {3, true, 28, 127}}},
        {"found twice as it starts, then gone: one note-on, one note-off",
         {{{34, 127}, {13, 127}, {34, 127}}, {}},
         {{1, true, 34, 127}, {1, true, 13, 127}, {2, false, 34, 127}, {2, false, 13, 127}}},
        {"found twice as it starts, then once: nothing more until it goes",
         {{{91, 127}, {91, 60}}, {{91, 127}}, {}},
         {{1, true, 91, 127}, {3, false, 91, 127}}},
        {"twice with a softer second entry, then once: the second entry strikes nothing",
         {{{96, 127}}, {{96, 127}, {96, 40}}, {{96, 127}}, {}},
         {{1, true, 96, 127}, {4, false, 96, 127}}},
        {"struck again: ended first, then started",
         {{{72, 40}}, {{72, 90}}, {}},
         {{1, true, 72, 40}, {2, false, 72, 40}, {2, true, 72, 90}, {3, false, 72, 90}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handed.clear();
        nlns = 0;
        blocks(c.blocks);
        EXPECT_EQ(handed, c.events);
        EXPECT_EQ(unpaired(handed), std::vector<chev>{});
    }
}

// Any lists at all, with numbers repeated within a block and velocities that jump: every note-on
// is ended by one note-off before its number starts again, and what sounds at the end is what the
// last block holds, each number once.
TEST_F(PairingTest, RandomBlocksKeepEveryNumberPaired) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> count(0, 16), number(60, 66), velocity(0, 127);
    std::vector<std::vector<nv>> notes(3000);
    for (auto& b : notes) {
        b.resize(size_t(count(rng)));
        for (nv& x : b) x = {uint8_t(number(rng)), uint8_t(velocity(rng))};
    }
    blocks(notes);
    EXPECT_EQ(unpaired(handed), std::vector<chev>{});
    int ons = 0;
    for (const chev& e : handed) ons += e.on;
    EXPECT_GT(ons, 1000);

    bool sounding[128] = {};
    for (const chev& e : handed) sounding[e.n] = e.on;
    std::vector<uint8_t> last;
    for (const nv& x : notes.back())
        if (std::find(last.begin(), last.end(), x.n) == last.end()) last.push_back(x.n);
    std::vector<uint8_t> held;
    for (int i = 1; i <= nlns; ++i) held.push_back(last_notes_sent[i].MIDIn);
    EXPECT_EQ(held, last);
    for (int n = 0; n < 128; ++n) EXPECT_EQ(sounding[n], std::find(last.begin(), last.end(), n) != last.end()) << n;
}

}  // namespace
