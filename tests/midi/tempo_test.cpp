// The file's tempo: fixed as designed, or one block per tick at the card's real rate, with a
// tempo event on the recorded track when the rate changes during a take.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/tempo.h"
#include "midifixture.h"

namespace {

using namespace miditest;

class TempoTest : public MidiTest {
  protected:
    void SetUp() override {
        MidiTest::SetUp();
        nbytes = 2;
        nbuf = 128;
        samplerate = 8000;
        tpq = 15;
        tempoblock = false;
    }
    void TearDown() override {
        tempoblock = false;
        unsetenv("MIRELATH_TEMPO");
        MidiTest::TearDown();
    }
};

// tpq x (bytes per block x the sample clock's count / its input clock) in microseconds, rounded:
// the card's own timing, not the nominal rate.
TEST_F(TempoTest, OneBlockPerTickAtTheCardsRealRate) {
    struct Case {
        int32_t rate;
        int16_t nbuf;
        uint16_t tpq;
        int32_t tempo;
    };
    const Case cases[] = {
        {8000, 128, 15, 238154},   // count 74: 15 x 256 x 74 / 1193180 s = 238153.506 µs
        {12000, 128, 15, 157696},  // count 49: 157696.24 µs
        {8000, 32, 15, 59538},     // a quarter of the block
        {8000, 128, 96, 1524182},  // a finer division stretches the quarter note
        {1000, 128, 15, 1918101},  // count 596: 1918101.2 µs
    };
    for (const Case& c : cases) {
        samplerate = c.rate;
        nbuf = c.nbuf;
        tpq = c.tpq;
        EXPECT_EQ(blocktempo(), c.tempo) << c.rate << " Hz, " << c.nbuf << " samples, tpq " << c.tpq;
    }
}

// The setting from the environment; without one, the analysis the take starts with: the
// pitch analysis' melody plays at the speed it was heard, the designed analysis keeps the
// fixed tempo.
TEST_F(TempoTest, TheSettingComesFromTheEnvironmentOrTheAnalysis) {
    const struct {
        const char* value;  // null: not set
        tanalysis a;
        bool block;
    } cases[] = {
        {"block", analysis_poles, true},  {"", analysis_poles, false},      {"BLOCK", analysis_poles, false},
        {"fixed", analysis_poles, false}, {nullptr, analysis_poles, false}, {nullptr, analysis_pitch, true},
        {"", analysis_pitch, true},       {"fixed", analysis_pitch, false}, {"block", analysis_pitch, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.value ? c.value : "(unset)") + " " + analysisname(c.a);
        if (c.value) {
            setenv("MIRELATH_TEMPO", c.value, 1);
        } else {
            unsetenv("MIRELATH_TEMPO");
        }
        analysis = c.a;
        readtemposetting();
        EXPECT_EQ(tempoblock, c.block) << what;
        EXPECT_EQ(filetempo(), c.block ? 238154 : cfixedtempo) << what;
    }
    analysis = analysis_poles;
    unsetenv("MIRELATH_TEMPO");
    readtemposetting();
    EXPECT_FALSE(tempoblock);
}

// Without the setting a rate change leaves the file as designed; with it the first track's
// tempo is the block's and the change is a tempo event at its own time on the second track.
TEST_F(TempoTest, ARateChangeDuringATakeKeepsTheRestInTime) {
    for (const bool block : {false, true}) {
        tempoblock = block;
        samplerate = 8000;
        startmidifile(0, 35421, tpq, "mirelathed");
        setnoteon(10, note(69, 100));
        tempochanged(20);  // the rate as it was: nothing to say
        samplerate = 12000;
        tempochanged(30);
        setnoteoff(40, note(69, 100));
        const std::string file = path(block ? "block.mid" : "fixed.mid");
        ASSERT_TRUE(writemidifile(file, 50));
        const csv r = midicsv(file);
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> want =
            csvlines(tpq, "mirelathed",
                     {"10, Note_on_c, 0, 69, 100", "40, Note_off_c, 0, 69, 100", "50, Control_c, 0, 123, 0"}, 50);
        if (block) {
            want[3] = "1, 0, Tempo, 238154";
            want.insert(want.begin() + 10, "2, 30, Tempo, 157696");
        }
        EXPECT_EQ(r.lines, want) << (block ? "block" : "fixed");
        if (!block) {
            bytes events;
            for (const bytes& b : {bytes{0x0A, 0x90, 69, 100}, bytes{0x1E, 0x80, 69, 100}, closing}) append(events, b);
            events[events.size() - 8] = 0x0A;  // the closing all-notes-off 10 ticks after the note-off
            EXPECT_EQ(readfile(file), layout(tpq, "mirelathed", events));
        }
    }
}

// A new file (the live menu's "W") starts with the tempo of the rate in force.
TEST_F(TempoTest, ANewFileStartsWithTheTempoInForce) {
    tempoblock = true;
    samplerate = 12000;
    startmidifile(0, 35421, tpq, "mirelathed");
    tempochanged(5);  // already in force: no event
    ASSERT_TRUE(writemidifile(path("w.mid"), 5));
    const csv r = midicsv(path("w.mid"));
    std::vector<std::string> want = csvlines(tpq, "mirelathed", {"5, Control_c, 0, 123, 0"}, 5);
    want[3] = "1, 0, Tempo, 157696";
    EXPECT_EQ(r.lines, want);
}

}  // namespace
