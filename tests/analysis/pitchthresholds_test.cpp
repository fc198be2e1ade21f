// The estimator's thresholds, each at a case on either side of it: a tone in noise whose dip
// lies just under or just over the voicing threshold; a tone whose period doubles faintly,
// whose own dip lies just within or just beyond the margin over its double's; and a quieter
// second tone whose period lies just within or beyond the second period's range, or just apart
// from a multiple of the first's or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/pitch.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double card_rate = 1193180.0 / 74.0;

struct sinusoid {
    double f;
    double level;  // fraction of full scale
};

// An 8-bit card's samples of the sinusoids, its converter's dither and `noise` (a fraction of
// full scale) of noise, from a fixed seed.
std::vector<int16_t> noisy(const std::vector<sinusoid>& parts, double noise) {
    std::vector<int16_t> x(1024);
    uint32_t seed = 11;
    auto uniform = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 16) & 0x7FFF) / 32768.0;
    };
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / card_rate;
        double v = uniform() - uniform();
        v += noise * 127.0 * (uniform() + uniform() + uniform() - 1.5);
        for (const sinusoid& p : parts) v += 127.0 * p.level * std::sin(2.0 * pi * p.f * t);
        x[i] = static_cast<int16_t>(std::clamp(std::lround(v), -128L, 127L));
    }
    return x;
}

tpitch estimate(const std::vector<int16_t>& x) {
    tpitch est{};
    EXPECT_EQ(pitch_estimate(x.data(), static_cast<int>(x.size()), 256, card_rate, est), pitch_ok);
    return est;
}

TEST(PitchThresholds, ANoisyToneIsANoteUpToTheVoicingThreshold) {
    struct row {
        double noise;
        bool voiced;
    } rows[] = {{0.60, true}, {0.70, true}, {0.75, false}, {0.85, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.noise);
        const tpitch est = estimate(noisy({{440.0, 0.3}}, r.noise));
        EXPECT_EQ(est.voiced, r.voiced) << "dip " << 1.0 - est.confidence;
        EXPECT_NEAR(est.f0, 440.0, 15.0);
    }
}

// A tone whose period doubles faintly (partials at half its frequency and three halves) repeats
// best at twice its period; its own period is taken while its dip lies within the margin of
// that one's.
TEST(PitchThresholds, AShorterPeriodWithinTheMarginIsTheNote) {
    struct row {
        double sub;  // level of the partials at half and three halves of 440 Hz
        double f0;
    } rows[] = {{0.0900, 440.0}, {0.0925, 220.0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.sub);
        const tpitch est = estimate(noisy({{440.0, 0.3}, {880.0, 0.2}, {220.0, r.sub}, {660.0, r.sub}}, 0.4));
        EXPECT_NEAR(1200.0 * std::log2(est.f0 / r.f0), 0.0, 30.0) << est.f0;
    }
}

// A quieter second tone (0.08 of full scale beside 440 Hz at 0.3): its period is the window's second
// period where it lies within a little more than an octave of the estimate's (the ratio 2.1) and
// more than 3 % from each multiple and submultiple of it.
TEST(PitchThresholds, ASecondPeriodWithinItsRangeAndApartFromTheFirstsMultiples) {
    struct row {
        double semitones;  // the second tone from 440 Hz
        bool second;       // a second period found
    } rows[] = {{4.50, false}, {5.00, true}, {15.00, true}, {21.00, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.semitones);
        const tpitch est = estimate(noisy({{440.0, 0.3}, {440.0 * std::exp2(r.semitones / 12.0), 0.08}}, 0.0));
        EXPECT_EQ(est.alt_f0 > 0.0, r.second) << est.f0 << " and " << est.alt_f0;
    }
}

}  // namespace
