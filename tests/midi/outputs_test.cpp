// The list of outputs: a second entry gets every channel event the file gets, with its bytes and
// its time, in the file's order, across a live-menu write and the end of the run.
#include <cmath>

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/notetracking.h"
#include "midi/outputs.h"
#include "midi/pitchtracking.h"
#include "midifixture.h"

using namespace miditest;

namespace {

struct chev {
    int32_t tick;
    uint8_t status, data1, data2;
    friend bool operator==(const chev&, const chev&) = default;
};

std::ostream& operator<<(std::ostream& o, const chev& e) {
    return o << e.tick << ":" << int(e.status) << "," << int(e.data1) << "," << int(e.data2);
}

std::vector<chev> received;

void record(int32_t ltime, uint8_t status, uint8_t data1, uint8_t data2) {
    received.push_back({ltime, status, data1, data2});
}
void other(int32_t, uint8_t, uint8_t, uint8_t) {}

uint32_t be(const bytes& f, size_t at) {
    return (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) | (uint32_t(f[at + 2]) << 8) | f[at + 3];
}

// The channel events of a file's second track, read from its bytes.
std::vector<chev> channelevents(const bytes& f) {
    size_t p = 14;
    p += 8 + be(f, p + 4);  // the first track
    const size_t end = p + 8 + be(f, p + 4);
    p += 8;
    std::vector<chev> out;
    int32_t tick = 0;
    while (p < end) {
        uint32_t d = 0;
        uint8_t b;
        do {
            b = f[p++];
            d = (d << 7) | (b & 0x7F);
        } while (b & 0x80);
        tick += int32_t(d);
        if (f[p] == 0xFF) {
            p += 3 + f[p + 2];
        } else {
            out.push_back({tick, f[p], f[p + 1], f[p + 2]});
            p += 3;
        }
    }
    return out;
}

class OutputsTest : public MidiTest {
  protected:
    void SetUp() override {
        MidiTest::SetUp();
        received.clear();
        ASSERT_TRUE(addmidioutput({"recorder", &record}));
    }
    void TearDown() override {
        removemidioutput(&record);
        removemidioutput(&other);
        MidiTest::TearDown();
    }
    // One block of note tracking at time `t` with these notes.
    static void block(int32_t t, const std::vector<tnpairs>& notes) {
        nfreqs = int16_t(notes.size());
        for (size_t i = 0; i < notes.size(); ++i) corrected_notes[i + 1] = notes[i];
        mcount = t;
        sendmidievents();
    }
};

TEST_F(OutputsTest, ASecondEntryGetsWhatTheFileGetsInItsOrder) {
    tpq = 15;
    nlns = 0;
    mcount = 0;
    newmidifile();
    block(3, {note(60, 80)});
    block(4, {note(60, 80), note(64, 70)});
    block(6, {note(64, 100)});  // 60 ends, 64 struck again: ended and started
    block(9, {note(64, 100)});
    outfname = path("first.mid");
    mcount = 12;
    ASSERT_TRUE(closeandwrite());  // as the live menu's "W"
    mcount = 0;
    newmidifile();
    block(2, {note(67, 50)});
    block(5, {});
    outfname = path("second.mid");
    mcount = 8;
    ASSERT_TRUE(closeandwrite());  // as at the end of the run

    std::vector<chev> want = channelevents(readfile(path("first.mid")));
    const std::vector<chev> second = channelevents(readfile(path("second.mid")));
    want.insert(want.end(), second.begin(), second.end());
    const std::vector<chev> expected = {
        {3, 0x90, 60, 80},
        {4, 0x90, 64, 70},
        {6, 0x80, 60, 80},
        {6, 0x80, 64, 70},
        {6, 0x90, 64, 100},
        // The note still sounding at the write ends in the new file.
        {12, 0xB0, 123, 0},
        {2, 0x80, 64, 100},
        {2, 0x90, 67, 50},
        {5, 0x80, 67, 50},
        {8, 0xB0, 123, 0},
    };
    EXPECT_EQ(want, expected);  // the files as written, read back
    EXPECT_EQ(received, expected);
}

// When the file's memory has run out it drops what it cannot hold; the other entries still get it.
TEST_F(OutputsTest, AnEntryStillGetsEventsTheFileCannotHold) {
    startmidifile(0, 35421, 15, "mirelathed");
    stop = true;
    outnoteon(5, note(60, 80));
    outalloff(7);
    stop = false;
    EXPECT_EQ(received, (std::vector<chev>{{5, 0x90, 60, 80}, {7, 0xB0, 123, 0}}));
    EXPECT_EQ(streambytes().size(), startsize("mirelathed"));
}

// In the pitch analysis the file holds each note at its onset, stamped back to where its sound
// began, and the live entries get each decision in the block it is made: a note out of silence
// from its first block, and where that block read an octave off, its note-off and the right
// note-on at once, the next block.
TEST_F(OutputsTest, ThePitchAnalysisSendsTheLiveEntriesEachDecisionAsItIsMade) {
    const tanalysis was = analysis;
    analysis = analysis_pitch;
    nbytes = 2;
    nbuf = 128;
    samplerate = 8062;
    rate_error = 1.0;
    tpq = 15;
    nlns = 0;
    mcount = 0;
    newmidifile();
    // MIDI note per block from block 1 (0: silence).
    const std::vector<int> script = {0, 0, 0, 81, 69, 69, 69, 69, 69, 69, 69, 69, 0, 0, 0, 0, 0, 0};
    int32_t t = 0;
    for (const int n : script) {
        mcount = ++t;
        pitchest = tpitch{};
        pitchest.voiced = n > 0;
        pitchest.level_db = n > 0 ? -10.0 : -80.0;
        pitchest.f0 = n > 0 ? 440.0 * std::exp2((n - 69.0) / 12.0) : 0.0;
        nfreqs = n > 0 ? 1 : 0;
        corrected_notes[1].MIDIn = static_cast<uint8_t>(n);
        pitchcents = 0.0;
        sendpitchevents();
    }
    outfname = path("pitch.mid");
    mcount = t + 1;
    ASSERT_TRUE(closeandwrite());
    analysis = was;
    const uint8_t v = pitch_velocity(-10.0);
    const uint8_t lv = pitch_velocity(-10.0 + 3.0);  // sent from its first block: lifted
    const std::vector<chev> live = {
        {4, 0x90, 81, lv}, {5, 0x80, 81, lv}, {5, 0x90, 69, lv}, {16, 0x80, 69, lv}, {19, 0xB0, 123, 0}};
    EXPECT_EQ(received, live);
    const std::vector<chev> file = {{3, 0x90, 69, v}, {12, 0x80, 69, v}, {19, 0xB0, 123, 0}};
    EXPECT_EQ(channelevents(readfile(path("pitch.mid"))), file);
}

TEST_F(OutputsTest, TheListTakesEachEntryOnceAndKeepsTheFile) {
    EXPECT_FALSE(addmidioutput({"recorder again", &record}));
    EXPECT_FALSE(addmidioutput({"none", nullptr}));
    EXPECT_TRUE(addmidioutput({"other", &other}));
    EXPECT_EQ(midioutputcount(), 3);
    removemidioutput(&record);
    removemidioutput(&record);
    EXPECT_EQ(midioutputcount(), 2);
    removemidioutput(&other);
    EXPECT_EQ(midioutputcount(), 1);  // the file is always there
    EXPECT_TRUE(addmidioutput({"recorder", &record}));
}

}  // namespace
