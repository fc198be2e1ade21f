// The pitch analysis of the block last taken, read from the DMA ring as the card fills it.
#include "analysis/pitchframe.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/analysis_fixture.h"
#include "analysis/frame.h"
#include "capture/capture.h"

namespace analysis_test {
namespace {

// 224 periods fill the 8192-byte ring exactly, so the tone runs on across its wrap.
constexpr double ring_tone = 224.0 * card_rate / 8192.0;  // 440.89 Hz, 3.5 cents above A4

double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

class PitchFrame : public Analysis {
  protected:
    void analyse_at(int block_start) {
        bidxr = static_cast<int16_t>(block_start);
        getpitchnotes();
    }
};

TEST_F(PitchFrame, TheBlockAndThoseBeforeItGiveOneNoteWithItsCentsAndVelocity) {
    fill_ring({{ring_tone, 0.5}, {2.0 * ring_tone, 0.2}});
    // In the middle of the ring, at its end, and at its start (the window then wraps round).
    for (int start : {2048, 3968, 0}) {
        SCOPED_TRACE(start);
        flat = 1.0;
        analyse_at(start);
        EXPECT_EQ(pitchstatus, pitch_ok);
        ASSERT_EQ(nfreqs, 1);
        EXPECT_EQ(corrected_notes[1].MIDIn, 69);
        EXPECT_STREQ(detected_notes[1].nname, "A4");
        EXPECT_NEAR(cents(detected_notes[1].nfreq, ring_tone), 0.0, 3.0);
        EXPECT_EQ(corrected_notes[1].nfreq, 440.0);
        EXPECT_NEAR(pitchcents, 3.5, 3.0);
        EXPECT_DOUBLE_EQ(flat, std::pow(2.0, pitchcents / 1200.0));
        EXPECT_EQ(corrected_notes[1].MIDIv, pitch_velocity(pitchest.level_db));
        EXPECT_GT(corrected_notes[1].MIDIv, 90);
    }
}

TEST_F(PitchFrame, TheRateCorrectionScalesThePitch) {
    fill_ring({{ring_tone, 0.5}});
    rate_error = std::pow(2.0, 100.0 / 1200.0);  // the clock taken for a semitone faster
    analyse_at(2048);
    ASSERT_EQ(nfreqs, 1);
    EXPECT_EQ(corrected_notes[1].MIDIn, 70);
    EXPECT_NEAR(cents(detected_notes[1].nfreq, ring_tone), 100.0, 3.0);
}

TEST_F(PitchFrame, SilenceAndAToneUnderTheGateGiveNoNoteAndLeaveTheTuning) {
    for (double level : {0.0, 0.003}) {
        SCOPED_TRACE(level);
        fill_ring({{ring_tone, level}});
        flat = 1.01;
        analyse_at(2048);
        EXPECT_EQ(pitchstatus, pitch_ok);
        EXPECT_EQ(nfreqs, 0);
        EXPECT_EQ(flat, 1.01);
    }
}

}  // namespace
}  // namespace analysis_test
