#include "analysis/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "analysis/analysis_fixture.h"
#include "analysis/lpc.h"

namespace analysis_test {
namespace {

// Byte offset in the ring of the low byte of the i-th word read for the block at `bidxr`.
uint32_t word_offset(int bidxr, int i) { return static_cast<uint32_t>(2 * bidxr + 1 + 2 * (i - 1)); }

void put_read_word(int bidxr, int i, uint16_t w) {
    put_byte(word_offset(bidxr, i), static_cast<uint8_t>(w & 0xFF));
    put_byte(word_offset(bidxr, i) + 1, static_cast<uint8_t>(w >> 8));
}

// A block whose words are 0x8080 + v[i]: v repeats `pattern` (periodic signs and zeros).
void put_pattern_block(int bidxr, std::initializer_list<int> pattern) {
    const int period = static_cast<int>(pattern.size());
    for (int i = 1; i <= nbuf; ++i) {
        const int v = *(pattern.begin() + (i - 1) % period);
        put_read_word(bidxr, i, static_cast<uint16_t>(0x8080 + v));
    }
}

void analyse(int bidxr) {
    take_block(bidxr);
    getrealmidifreqs();
}

void stale_notes() {
    for (int i = 1; i <= maxnotes; ++i) {
        tnpairs n{};
        std::strcpy(n.nname, "OLD");
        n.nfreq = 5.0;
        n.MIDIn = 99;
        n.MIDIv = 99;
        detected_notes[i] = n;
        corrected_notes[i] = n;
    }
}

double model_power(int i) { return evlmem(rfreq[i] * inv_2pi, cof, npoles, pm); }

using Frame = Analysis;

TEST_F(Frame, WordsDecodeAroundTheCardsSilence) {
    for (int i = 1; i <= nbuf; ++i) wind[i] = 1.0;
    struct {
        uint16_t word;
        double value;
    } rows[] = {
        {0x8080, 0},     {0x8081, 1},      {0x807F, -1},     {0x8180, 256},    {0x0000, -32896},
        {0xFFFF, 32639}, {0x1000, -28800}, {0x0FFF, -28801}, {0x1001, -28799}, {0x7F7F, -257},
    };
    int i = 1;
    for (const auto& r : rows) put_read_word(0, i++, r.word);
    analyse(0);
    i = 1;
    for (const auto& r : rows) EXPECT_EQ(mbuf[i++], r.value) << std::hex << r.word;
}

TEST_F(Frame, SamplesAreWindowed) {
    put_pattern_block(0, {0});
    put_read_word(0, 1, 0x9080);
    put_read_word(0, 32, 0x9080);
    put_read_word(0, 64, 0x7080);
    analyse(0);
    EXPECT_DOUBLE_EQ(mbuf[1], 4096.0 * wind[1]);
    EXPECT_DOUBLE_EQ(mbuf[32], 4096.0);
    EXPECT_DOUBLE_EQ(mbuf[64], -8192.0);
    EXPECT_EQ(mbuf[2], 0.0);
}

TEST_F(Frame, BytesDecodeAroundTheirMiddle) {
    nbytes = 1;
    for (int i = 1; i <= nbuf; ++i) wind[i] = 1.0;
    const uint8_t bytes[] = {0x80, 0x00, 0xFF, 0x81, 0x7F};
    const double values[] = {0, -128, 127, 1, -1};
    const int bidxr = 640;
    for (int i = 0; i < 5; ++i) put_byte(static_cast<uint32_t>(bidxr + i), bytes[i]);
    analyse(bidxr);  // pdmaxfer at the block's first byte
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mbuf[i + 1], values[i]) << i;
}

TEST_F(Frame, TheLastBlockReadsItsLastByteFromTheRingsStart) {
    for (int i = 1; i <= nbuf; ++i) wind[i] = 1.0;
    const int last = npts - nbuf;
    put_byte(ring_bytes() - 1, 0x85);
    put_byte(0, 0x90);             // the card's next sample after the ring's end
    put_byte(ring_bytes(), 0x10);  // just past the ring: not part of it
    analyse(last);
    EXPECT_EQ(mbuf[nbuf], 0x9085 - 0x8080);
}

TEST_F(Frame, TwoPolesWithoutLagOneCorrelationGiveAQuarterOfTheSampleRate) {
    npoles = 2;
    gain = 1.0;
    struct {
        int32_t rate;
        double error;
        double hz;
    } rows[] = {{8000, 1.0, 2000.0}, {11025, 1.0, 2756.25}, {8000, 0.5, 1000.0}};
    put_pattern_block(0, {0x1000, 0, -0x1000, 0});
    for (const auto& r : rows) {
        samplerate = r.rate;
        rate_error = r.error;
        rel_to_real = samplerate * rate_error * inv_2pi;
        analyse(0);
        ASSERT_EQ(cof[1], 0.0);
        ASSERT_EQ(nfreqs, 1);
        EXPECT_NEAR(detected_notes[1].nfreq, r.hz, 1e-9);
        EXPECT_DOUBLE_EQ(rfreq[1], pi / 2);
    }
}

// Negating every other sample negates the model's first coefficient and keeps the second, so
// the closed form's two branches must give angles that add up to pi. A model with two real poles
// yields an angle too.
TEST_F(Frame, TwoPolesMirroredBlockGivesTheMirroredFrequency) {
    npoles = 2;
    gain = 1e6;
    const struct {
        double w1, w2;  // radians per sample of the block's two partials
        bool realpoles;
    } rows[] = {{0.35, 0.9, false}, {0.7, 0.0, false}, {1.3, 2.2, false}, {0.1, 2.9, true}};
    for (const auto& r : rows) {
        int v[mpbin + 1];
        for (int i = 1; i <= nbuf; ++i) {
            v[i] = static_cast<int>(std::lround(9000.0 * std::sin(r.w1 * i) + 3000.0 * std::sin(r.w2 * i)));
            put_read_word(0, i, static_cast<uint16_t>(0x8080 + v[i]));
        }
        analyse(0);
        ASSERT_EQ(nfreqs, 1) << r.w1;
        ASSERT_GT(cof[1], 0.0) << r.w1;
        const double c1 = cof[1], c2 = cof[2], angle = rfreq[1], hz = detected_notes[1].nfreq;
        EXPECT_EQ(c1 * c1 + 4.0 * c2 > 0.0, r.realpoles) << r.w1;

        for (int i = 1; i <= nbuf; ++i) put_read_word(0, i, static_cast<uint16_t>(0x8080 + (i % 2 ? -v[i] : v[i])));
        analyse(0);
        ASSERT_EQ(nfreqs, 1) << r.w1;
        EXPECT_EQ(cof[1], -c1) << r.w1;
        EXPECT_EQ(cof[2], c2) << r.w1;
        EXPECT_DOUBLE_EQ(rfreq[1], pi - angle) << r.w1;
        EXPECT_NEAR(detected_notes[1].nfreq, 4000.0 - hz, 1e-9) << r.w1;
    }
}

TEST_F(Frame, VelocityIsTruncatedAndMustExceedTheThreshold) {
    npoles = 2;
    fill_ring({{440.0, 0.5}});
    gain = 1.0;
    analyse(512);
    ASSERT_EQ(nfreqs, 1);
    const double power = model_power(1);
    struct {
        double notev;
        int16_t threshold;
        int velocity;  // 0: the note is dropped
    } rows[] = {
        {127.5, 30, 127}, {1e12, 30, 127}, {126.99, 30, 126}, {31.2, 30, 31}, {30.5, 30, 0},
        {30.5, 29, 30},   {0.7, 1, 0},     {1.5, 1, 0},       {2.5, 1, 2},
    };
    for (const auto& r : rows) {
        gain = r.notev / power;
        midi_threshold = r.threshold;
        analyse(512);
        if (r.velocity == 0) {
            EXPECT_EQ(nfreqs, 0) << r.notev;
        } else {
            ASSERT_EQ(nfreqs, 1) << r.notev;
            EXPECT_EQ(detected_notes[1].MIDIv, r.velocity) << r.notev;
            EXPECT_EQ(corrected_notes[1].MIDIv, r.velocity) << r.notev;
        }
    }
}

TEST_F(Frame, FilterKeepsThePolesOrder) {
    fill_ring({{440.0, 0.45}, {1500.0, 0.45}});
    gain = 1e6;
    analyse(256);
    ASSERT_EQ(nfreqs, 2);
    const double f1 = detected_notes[1].nfreq, f2 = detected_notes[2].nfreq;
    EXPECT_DOUBLE_EQ(f1, rfreq[1] * rel_to_real);
    EXPECT_DOUBLE_EQ(f2, rfreq[2] * rel_to_real);
    const double p1 = model_power(1), p2 = model_power(2);
    ASSERT_GT(std::fabs(std::log(p1 / p2)), 0.5);  // clearly different strengths

    // Only the stronger passes: it moves to the front.
    gain = 100.0 / std::fmax(p1, p2);
    midi_threshold = static_cast<int16_t>((std::fmin(p1, p2) * gain + 100.0) / 2.0);
    analyse(256);
    ASSERT_EQ(nfreqs, 1);
    EXPECT_NEAR(detected_notes[1].nfreq, p1 > p2 ? f1 : f2, 1e-3);
    EXPECT_GT(detected_notes[1].MIDIv, midi_threshold);
}

TEST_F(Frame, FlatMovesHalfwayTowardEachNotesRatio) {
    npoles = 2;
    fill_ring({{440.0, 0.5}});
    analyse(512);
    ASSERT_EQ(nfreqs, 1);
    rel_to_real = 440.0 / rfreq[1];  // measure this block at exactly A4
    flat = 1.02;
    analyse(512);
    ASSERT_EQ(nfreqs, 1);
    EXPECT_EQ(detected_notes[1].MIDIn, 69);
    EXPECT_EQ(corrected_notes[1].nfreq, 440.0);
    EXPECT_NEAR(detected_notes[1].nfreq, 440.0, 1e-12);
    EXPECT_NEAR(flat, 1.01, 1e-15);

    npoles = 4;
    set_default_settings();
    fill_ring({{440.0, 0.45}, {1500.0, 0.45}});
    flat = 0.98;
    analyse(256);
    ASSERT_EQ(nfreqs, 2);
    const double r1 = detected_notes[1].nfreq / corrected_notes[1].nfreq;
    const double r2 = detected_notes[2].nfreq / corrected_notes[2].nfreq;
    EXPECT_DOUBLE_EQ(flat, ((r1 + 0.98) / 2 + r2) / 2);
}

TEST_F(Frame, BlockWithoutNotesLeavesFlatAndNotes) {
    fill_ring({{440.0, 0.5}});
    analyse(0);
    ASSERT_GE(nfreqs, 1);
    const tnpairs before = detected_notes[1];
    flat = 1.05;
    gain = 1e-30;
    analyse(128);
    EXPECT_EQ(nfreqs, 0);
    EXPECT_EQ(flat, 1.05);
    EXPECT_EQ(detected_notes[1].nfreq, before.nfreq);
    EXPECT_STREQ(detected_notes[1].nname, before.nname);
}

// Blocks the model cannot fit yield no notes and leave the running state as it was.
TEST_F(Frame, SilenceYieldsNoNotesAndKeepsTheWarmStart) {
    fill_ring({{440.0, 0.5}});
    analyse(0);
    ASSERT_TRUE(has_note(69));
    const tnpairs before = detected_notes[1];
    Complex kept[maxpoles + 1];
    for (int k = 1; k <= npoles; ++k) kept[k] = proots[k];
    flat = 1.03;

    for (uint32_t k = 0; k < ring_bytes(); ++k) put_byte(k, 0x80);
    analyse(128);
    EXPECT_EQ(nfreqs, 0);
    EXPECT_EQ(flat, 1.03);
    EXPECT_EQ(detected_notes[1].nfreq, before.nfreq);
    for (int k = 1; k <= npoles; ++k) {
        EXPECT_EQ(proots[k].r, kept[k].r);
        EXPECT_EQ(proots[k].i, kept[k].i);
    }
    EXPECT_EQ(host::console_output(), "");
}

TEST_F(Frame, ModelWhoseRootSearchCannotStartYieldsNoNotes) {
    // Samples only at every fourth position: no correlation at lags 1 to 3, so the model is
    // z^4 - d4 and Laguerre's step from the cleared start 0 has no direction.
    put_pattern_block(0, {0x1000, 0, 0, 0, -0x1000, 0, 0, 0});
    flat = 1.03;
    analyse(0);
    EXPECT_EQ(nfreqs, 0);
    EXPECT_EQ(flat, 1.03);
    for (int k = 1; k <= mp1; ++k) {
        EXPECT_EQ(proots[k].r, 0.0);
        EXPECT_EQ(proots[k].i, 0.0);
    }
    for (int k = 1; k <= npoles; ++k) EXPECT_TRUE(std::isfinite(roots[k].i));
    EXPECT_EQ(host::console_output(), "");

    // Warm-started from a tone, the same block is solved: poles at pi/4 and 3pi/4.
    fill_ring({{440.0, 0.5}});
    analyse(512);
    ASSERT_TRUE(has_note(69));
    put_pattern_block(0, {0x1000, 0, 0, 0, -0x1000, 0, 0, 0});
    gain = 1e6;
    analyse(0);
    ASSERT_EQ(nfreqs, 2);
    const double lo = std::fmin(detected_notes[1].nfreq, detected_notes[2].nfreq);
    const double hi = std::fmax(detected_notes[1].nfreq, detected_notes[2].nfreq);
    EXPECT_NEAR(lo, 1000.0, 0.01);
    EXPECT_NEAR(hi, 3000.0, 0.01);
}

TEST_F(Frame, RealPolesGiveNoFrequency) {
    // In this tone the model's other two poles are real: one negative, which polishing
    // leaves a hair below pi, and one positive. Neither may become a note, loud or not.
    fill_ring({{262.0, 0.5}});
    int near_pi = 0, near_zero = 0, loud_near_pi = 0;
    for (int b = 0; b < npts; b += nbuf) {
        analyse(b);
        for (int k = 1; k <= npoles; ++k) {
            const double a = roots[k].i;
            if (a > pi - 1.0E-4 && a < pi) {
                ++near_pi;
                if (evlmem(a * inv_2pi, cof, npoles, pm) * gain > midi_threshold) ++loud_near_pi;
            }
            if (a < 1.0E-4) ++near_zero;
        }
        for (int i = 1; i <= nfreqs; ++i) {
            EXPECT_GT(detected_notes[i].nfreq, 100.0) << b;
            EXPECT_LT(detected_notes[i].nfreq, 3900.0) << b;
        }
        EXPECT_TRUE(has_note(60)) << b;
    }
    EXPECT_GT(loud_near_pi, 0);
    EXPECT_GT(near_pi, 0);
    EXPECT_GT(near_zero, 0);
}

TEST_F(Frame, AConjugatePairGivesOneFrequencyTheFirstMet) {
    fill_ring({{262.0, 0.5}});
    gain = 1e6;
    int single_pairs = 0, unequal_pairs = 0;
    for (int b = 0; b < npts; b += nbuf) {
        analyse(b);
        int first = 0, in_range = 0;
        for (int k = npoles; k >= 1; --k) {
            if (roots[k].i > 1.0E-4 && roots[k].i < pi - 1.0E-4) {
                first = k;
                ++in_range;
            }
        }
        if (in_range != 2) continue;  // blocks whose other two poles are real
        ++single_pairs;
        ASSERT_LT(first, npoles);
        if (roots[first].i != roots[first + 1].i) ++unequal_pairs;
        ASSERT_EQ(nfreqs, 1) << b;
        EXPECT_EQ(detected_notes[1].nfreq, roots[first].i * rel_to_real) << b;
    }
    EXPECT_GT(single_pairs, 0);
    EXPECT_GT(unequal_pairs, 0);  // the members' angles differ in the last bits
}

TEST_F(Frame, NotesBelowTheTableAreLeftOut) {
    fill_ring({{440.0, 0.45}, {1500.0, 0.45}});
    stale_notes();
    rel_to_real = 40.0;  // 440 Hz reads as about 14 Hz, 1500 Hz as about 47 Hz
    flat = 1.0;
    analyse(256);
    ASSERT_EQ(nfreqs, 1);
    EXPECT_STREQ(detected_notes[1].nname, "F#1");
    EXPECT_EQ(detected_notes[1].MIDIn, 30);
    EXPECT_STREQ(corrected_notes[1].nname, "F#1");
    EXPECT_EQ(corrected_notes[1].nfreq, 46.24);
    EXPECT_DOUBLE_EQ(flat, (detected_notes[1].nfreq / 46.24 + 1.0) * 0.5);

    rel_to_real = 10.0;  // both below the table
    flat = 1.0;
    analyse(256);
    EXPECT_EQ(nfreqs, 0);
    EXPECT_EQ(flat, 1.0);
}

TEST_F(Frame, NoteNumbersAbove127AreLeftOut) {
    fill_ring({{440.0, 0.45}, {1500.0, 0.45}});
    stale_notes();
    rel_to_real = 20000.0;  // about 23.5 kHz (beyond G9), then about 7 kHz (A8)
    gain = 1e6;             // both pass the velocity filter
    flat = 1.0;
    analyse(256);
    ASSERT_EQ(nfreqs, 1);
    EXPECT_GT(rfreq[1] * rel_to_real, 12905.0);  // the first candidate is the one left out
    EXPECT_EQ(detected_notes[1].MIDIn, 117);
    EXPECT_EQ(corrected_notes[1].MIDIn, 117);
    EXPECT_STREQ(corrected_notes[1].nname, "A8");
    EXPECT_EQ(corrected_notes[1].nfreq, 7040.0);
    // The tuning indicator moves for A8 alone.
    EXPECT_DOUBLE_EQ(flat, (detected_notes[1].nfreq / 7040.0 + 1.0) * 0.5);

    // A block whose only note lies above 127 leaves the indicator where it was.
    rel_to_real = 60000.0;  // about 70 kHz and 21 kHz
    flat = 1.04;
    analyse(256);
    EXPECT_EQ(nfreqs, 0);
    EXPECT_EQ(flat, 1.04);
}

struct tone_case {
    double hz;
    int midin;
};

// Tones as the card delivers them, analysed block after block as the capture loop does.
TEST_F(Frame, TonesAtTheDefaultsYieldTheirNotes) {
    const tone_case tones[] = {{262.0, 60}, {349.0, 65}, {440.0, 69}, {523.0, 72}};
    for (const tone_case& t : tones) {
        for (double level : {0.2, 0.5, 0.9}) {
            lpc_init();
            fill_ring({{t.hz, level}});
            for (int b = 0; b < npts; b += nbuf) {
                analyse(b);
                EXPECT_TRUE(has_note(t.midin)) << t.hz << " Hz at " << level << ", block " << b;
            }
        }
    }
    EXPECT_EQ(host::console_output(), "");
}

TEST_F(Frame, OneNoteAtATimeFrom220HzTo3kHz) {
    npoles = 2;
    for (int nn = 57; nn <= 103; ++nn) {
        const double hz = nn <= 102 ? 440.0 * std::pow(2.0, (nn - 69) / 12.0) : 3000.0;
        const int want = nn <= 102 ? nn : 102;
        fill_ring({{hz, 0.5}});
        for (int b = 0; b < npts; b += nbuf) {
            analyse(b);
            ASSERT_EQ(nfreqs, 1) << hz;
            EXPECT_EQ(corrected_notes[1].MIDIn, want) << hz << " Hz, block " << b;
        }
    }
}

}  // namespace
}  // namespace analysis_test
