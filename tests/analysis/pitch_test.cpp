#include "analysis/pitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/pc/card.h"
#include "support/lcg.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double card_rate = pc::card_default_rate_hz;  // both samples of every slot

struct partial {
    int harmonic;
    double level;  // fraction of full scale
};

// An 8-bit card's samples of a harmonic tone (its partials' levels as given), with a step of
// triangular converter noise from a fixed seed.
std::vector<int16_t> tone(double f0, std::initializer_list<partial> partials, int n, double rate = card_rate,
                          uint32_t seed = 7) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    testsupport::lcg random(seed);
    auto uniform = [&random]() { return static_cast<double>(random.next() & 0x7FFF) / 32768.0; };
    for (int i = 0; i < n; ++i) {
        double v = 0.0;
        for (const partial& p : partials)
            v += 127.0 * p.level * std::sin(2.0 * pi * p.harmonic * f0 * i / rate + 0.7 * p.harmonic);
        v += uniform() - uniform();
        x[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(std::lround(v), -128L, 127L));
    }
    return x;
}

double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

tpitch estimate(const std::vector<int16_t>& x, double rate = card_rate) {
    tpitch est{};
    EXPECT_EQ(pitch_estimate(x.data(), static_cast<int>(x.size()), 256, rate, est), pitch_ok);
    return est;
}

constexpr int window = 1024;  // four blocks of the defaults, both samples of each slot

TEST(Pitch, HarmonicTonesReadAtTheirFundamentalFromC2ToC8) {
    // Bright tones: the second and third harmonics as strong as the fundamental or stronger.
    const double notes[] = {65.41, 82.41, 110.0, 196.0, 261.63, 440.0, 880.0, 1760.0, 2093.0, 3520.0, 4186.0};
    for (double f : notes) {
        SCOPED_TRACE(f);
        const auto x = f < 2100.0 ? tone(f, {{1, 0.3}, {2, 0.35}, {3, 0.2}}, window) : tone(f, {{1, 0.5}}, window);
        const tpitch est = estimate(x);
        EXPECT_TRUE(est.voiced);
        EXPECT_NEAR(cents(est.f0, f), 0.0, 15.0);
        EXPECT_GT(est.confidence, 0.8);
    }
}

TEST(Pitch, AWeakOrMissingFundamentalStillReadsAtTheFundamental) {
    struct {
        double f0;
        std::initializer_list<partial> partials;
    } rows[] = {
        {110.0, {{2, 0.3}, {3, 0.3}, {4, 0.2}, {5, 0.1}}},   // missing
        {220.0, {{1, 0.03}, {2, 0.4}, {3, 0.3}, {4, 0.2}}},  // weak
        {146.83, {{3, 0.3}, {4, 0.3}, {5, 0.2}}},            // missing, no octave
        {330.0, {{1, 0.1}, {3, 0.4}, {5, 0.3}, {7, 0.1}}},   // odd harmonics only
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.f0);
        const tpitch est = estimate(tone(r.f0, r.partials, window));
        EXPECT_TRUE(est.voiced);
        EXPECT_NEAR(cents(est.f0, r.f0), 0.0, 15.0);
    }
}

// A reed's tone (a harmonica's): its third partial strong over its first two, and partials
// near 4 kHz besides. At two thirds of its period the second and third partials come back in
// step and the long lags dip under the threshold, while the third of its period, on the short
// lags' grid, repeats less well for the high partials there: read so, the tone would be a fifth
// high. It reads at its fundamental, where it repeats far better.
TEST(Pitch, AStrongThirdPartialReadsAtTheFundamentalNotAFifthHigh) {
    struct {
        double f0;
        double first, third;  // the partials' levels, the second at 0.15
    } rows[] = {{330.0, 0.1, 0.5}, {392.0, 0.15, 0.6}, {440.0, 0.1, 0.6}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.f0);
        const int k = static_cast<int>(4300.0 / r.f0);
        const tpitch est =
            estimate(tone(r.f0, {{1, r.first}, {2, 0.15}, {3, r.third}, {4, 0.05}, {k, 0.2}, {k + 1, 0.2}}, window));
        EXPECT_TRUE(est.voiced);
        EXPECT_NEAR(cents(est.f0, r.f0), 0.0, 15.0);
    }
}

// The samples of a sum of sinusoids, each with its own frequency, level and decay, on an 8-bit
// card with its converter noise.
struct sinusoid {
    double f;
    double level;      // fraction of full scale at the window's start
    double decay = 0;  // per second, of the amplitude
    double phase = 0;
};
std::vector<int16_t> mixture(const std::vector<sinusoid>& parts, int n, uint32_t seed = 11) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    testsupport::lcg random(seed);
    auto uniform = [&random]() { return static_cast<double>(random.next() & 0x7FFF) / 32768.0; };
    for (int i = 0; i < n; ++i) {
        const double t = i / card_rate;
        double v = uniform() - uniform();
        for (const sinusoid& p : parts)
            v += 127.0 * p.level * std::exp(-p.decay * t) * std::sin(2.0 * pi * p.f * t + p.phase);
        x[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(std::lround(v), -128L, 127L));
    }
    return x;
}

// A bright low tone: over its fundamental a cluster of strong upper partials (a low string's
// bright register, a formant). Each partial k carves a notch into the side of the
// fundamental's wide dip at 1 - 1/k of the period, and the first notch under the threshold
// read the note one or two semitones sharp.
TEST(Pitch, ABrightLowToneReadsAtItsNote) {
    struct {
        int lo, hi;
        double level;
    } clusters[] = {{14, 18, 0.05}, {14, 18, 0.1}, {15, 17, 0.1}, {12, 20, 0.05}, {8, 10, 0.1}};
    for (double f0 : {82.41, 98.0, 130.81}) {
        SCOPED_TRACE(f0);
        for (const auto& c : clusters) {
            SCOPED_TRACE(c.lo);
            std::vector<sinusoid> parts = {{f0, 0.3}};
            for (int k = c.lo; k <= c.hi; ++k) parts.push_back({k * f0, c.level, 0.0, 0.9 * k});
            const tpitch est = estimate(mixture(parts, window));
            EXPECT_TRUE(est.voiced);
            EXPECT_NEAR(cents(est.f0, f0), 0.0, 15.0);
        }
    }
}

// A double reed's upper register: the fundamental 20 dB under the second harmonic, the third
// 22 dB under it and the fourth 29, so the tone repeats nearly as well at half its period. It
// reads at its fundamental, where a tone of the second harmonic's frequency with harmonics of
// its own and a trace of the octave below (a sampled instrument's) reads at its own.
TEST(Pitch, AFundamentalFarUnderItsSecondHarmonicReadsAtTheFundamental) {
    struct {
        double f0;     // the tone's lowest partial
        double heard;  // the frequency it reads at
        std::initializer_list<partial> partials;
    } rows[] = {
        {587.33, 587.33, {{1, 0.05}, {2, 0.5}, {3, 0.04}, {4, 0.018}}},
        {659.26, 659.26, {{1, 0.05}, {2, 0.5}, {3, 0.04}, {4, 0.018}}},
        {739.99, 739.99, {{1, 0.06}, {2, 0.5}, {3, 0.03}, {4, 0.02}}},
        {392.0, 392.0, {{1, 0.04}, {2, 0.5}, {3, 0.05}}},
        {369.99, 739.99, {{1, 0.05}, {2, 0.5}, {4, 0.25}, {6, 0.1}}},
        {261.63, 523.25, {{1, 0.04}, {2, 0.4}, {4, 0.3}, {6, 0.15}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.f0);
        const tpitch est = estimate(tone(r.f0, r.partials, window));
        EXPECT_TRUE(est.voiced);
        EXPECT_NEAR(cents(est.f0, r.heard), 0.0, 15.0);
    }
}

// The second period is never one of the estimate's own: not a multiple or a submultiple of
// its period up to four, nor a notch beside it, and within 2.1 times it either way. A strong
// second harmonic repeats at one and a half periods, which is such a second period: the tone's
// own, that the segmentation must not take for a note alone.
TEST(Pitch, TheSecondPeriodIsNoneOfTheEstimatesOwn) {
    for (double f0 : {110.0, 196.0, 261.63, 392.0, 523.25}) {
        SCOPED_TRACE(f0);
        const std::vector<int16_t> tones[] = {
            tone(f0, {{1, 0.5}}, window), tone(f0, {{1, 0.4}, {2, 0.2}, {3, 0.1}}, window),
            tone(f0, {{1, 0.15}, {2, 0.4}, {3, 0.15}, {4, 0.05}}, window),  // the second harmonic strong
        };
        for (size_t t = 0; t < std::size(tones); ++t) {
            SCOPED_TRACE(t);
            const tpitch est = estimate(tones[t]);
            ASSERT_TRUE(est.voiced);
            EXPECT_NEAR(cents(est.f0, f0), 0.0, 15.0);
            if (t == 2) {
                ASSERT_GT(est.alt_f0, 0.0);
            }
            if (!(est.alt_f0 > 0.0)) continue;
            const double r = est.f0 / est.alt_f0;  // the second period over the first
            EXPECT_LT(r, 2.1);
            EXPECT_GT(r, 1.0 / 2.1);
            for (int k = 1; k <= 4; ++k) {
                EXPECT_GT(std::fabs(r / k - 1.0), 0.03) << k;
                EXPECT_GT(std::fabs(r * k - 1.0), 0.03) << k;
            }
            if (t == 2) {
                EXPECT_NEAR(r, 1.5, 0.03);
            }
        }
    }
}

TEST(Pitch, NoiseAndSilenceAreNoNote) {
    std::vector<int16_t> noise(window);
    testsupport::lcg random(99);
    for (auto& v : noise) v = static_cast<int16_t>(static_cast<int>(random.next() & 0xFF) - 128);
    const tpitch n = estimate(noise);
    EXPECT_FALSE(n.voiced);
    EXPECT_GT(n.level_db, -10.0);

    const std::vector<int16_t> silence(window, 0);
    const tpitch s = estimate(silence);
    EXPECT_FALSE(s.voiced);
    EXPECT_EQ(s.f0, 0.0);
    EXPECT_EQ(s.level_db, -200.0);

    // A clear tone under the gate: periodic, but not a note.
    const tpitch q = estimate(tone(440.0, {{1, 0.004}}, window, card_rate, 3));
    EXPECT_FALSE(q.voiced);
    EXPECT_LT(q.level_db, pitch_gate_db);
}

TEST(Pitch, LevelIsInDecibelsOfAFullScaleSine) {
    const tpitch full = estimate(tone(440.0, {{1, 1.0}}, window));
    EXPECT_NEAR(full.level_db, 20.0 * std::log10(127.0 / 128.0), 0.1);
    const tpitch half = estimate(tone(440.0, {{1, 0.5}}, window));
    EXPECT_NEAR(half.level_db - full.level_db, -6.02, 0.1);
    // Only the newest block counts: a tone that starts in it is measured at its own level.
    auto x = tone(440.0, {{1, 0.5}}, window);
    for (int i = 0; i < window - 256; ++i) x[static_cast<size_t>(i)] = 0;
    EXPECT_NEAR(estimate(x).level_db, half.level_db, 0.1);
}

// The fresh level is the loudest of the newest samples' level and their newest half's, quarter's
// and eighth's: a tone that begins within the newest samples is heard at about its own level
// wherever it began, as long as it fills their eighth, where the level of them all falls by the
// part before it; a steady tone's is its level.
TEST(Pitch, TheFreshLevelHearsATonesOwnLevelWhereverItBeganInTheNewestSamples) {
    const double own = estimate(tone(880.0, {{1, 0.5}}, window)).level_db;
    struct {
        int silent;    // of the newest 256 samples, how many before the tone begins
        double level;  // their level, against the tone's own
        double fresh;  // and their fresh level (within 1 dB)
    } rows[] = {
        {0, 0.0, 0.0}, {64, -1.25, 0.0}, {128, -3.01, 0.0}, {192, -6.02, 0.0}, {224, -9.03, 0.0}, {240, -12.04, -3.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.silent);
        auto x = tone(880.0, {{1, 0.5}}, window);
        for (int i = 0; i < window - 256 + r.silent; ++i) x[static_cast<size_t>(i)] = 0;
        const tpitch est = estimate(x);
        EXPECT_NEAR(est.level_db - own, r.level, 0.5);
        EXPECT_NEAR(est.fresh_db - own, r.fresh, 1.0);
    }
    tpitch quiet{};
    const std::vector<int16_t> silence(window, 0);
    EXPECT_EQ(pitch_estimate(silence.data(), window, 256, card_rate, quiet), pitch_ok);
    EXPECT_EQ(quiet.fresh_db, -200.0);
}

TEST(Pitch, VelocityRisesATenthOfADecadeEverySevenAndAHalfDecibels) {
    struct {
        double level_db;
        int velocity;
    } rows[] = {
        {-200.0, 1}, {pitch_gate_db, 1}, {pitch_gate_db + 0.001, 32},
        {-20.0, 63}, {-12.0, 81},        {-4.0, 103},
        {0.0, 117},  {2.5, 126},         {2.75, 127},
        {3.0, 127},  {std::nan(""), 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level_db);
        EXPECT_EQ(pitch_velocity(r.level_db), r.velocity);
    }
}

TEST(Pitch, OtherRatesKeepTheRange) {
    for (double rate : {8062.0, 11025.0, 22050.0}) {
        SCOPED_TRACE(rate);
        const int n = pitch_window_needed(rate);
        for (double f : {65.41, 440.0, rate / 4.5}) {
            SCOPED_TRACE(f);
            const tpitch est = estimate(tone(f, {{1, 0.3}, {2, 0.3}}, n, rate), rate);
            EXPECT_TRUE(est.voiced);
            EXPECT_NEAR(cents(est.f0, f), 0.0, 15.0);
        }
    }
}

// The novelty spectrum of a tone after silence holds its partials at their bins and little
// between them; held on, the tone brings no new energy.
TEST(Pitch, TheNoveltySpectrumHoldsANewTonesPartialsAtTheirBins) {
    constexpr int block = 256;
    for (double f : {110.0, 440.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(f);
        pitch_novelty_reset();
        const std::vector<int16_t> silence(window, 0);
        for (int b = 0; b < pitch_novlag; ++b) estimate(silence);
        const auto x = tone(f, {{1, 0.3}, {2, 0.2}}, window + pitch_novlag * block);
        tpitch est{};
        ASSERT_EQ(pitch_estimate(x.data(), window, block, card_rate, est), pitch_ok);
        ASSERT_NE(est.novelty, nullptr);
        EXPECT_DOUBLE_EQ(est.novelty_hz, card_rate / cpitch_spectrum);
        const float* nov = est.novelty;
        const int bins = est.novelty_bins;
        const auto most = [&](double hz) {  // within a bin of hz
            const int k = static_cast<int>(std::lround(hz / est.novelty_hz));
            return *std::max_element(nov + std::max(0, k - 1), nov + std::min(bins, k + 2));
        };
        const float* peak = std::max_element(nov, nov + bins);
        EXPECT_NEAR(peak - nov, f / est.novelty_hz, 1.0);
        if (2.5 * f < bins * est.novelty_hz) {
            EXPECT_GT(most(2.0 * f), 0.6f * *peak);
            EXPECT_LT(most(1.5 * f), 0.2f * *peak);
            EXPECT_LT(most(2.5 * f), 0.2f * *peak);
        }
        const float first = *peak;
        for (int b = 1; b <= pitch_novlag; ++b)
            ASSERT_EQ(pitch_estimate(x.data() + b * block, window, block, card_rate, est), pitch_ok);
        EXPECT_LT(*std::max_element(est.novelty, est.novelty + bins), 0.1f * first);
    }
}

TEST(Pitch, BadArgumentsAreAStatus) {
    const std::vector<int16_t> x(window, 0);
    tpitch est{true, 440.0, 1.0, 0.0};
    EXPECT_EQ(pitch_estimate(x.data(), 100, 100, card_rate, est), pitch_badwindow);
    EXPECT_FALSE(est.voiced);
    EXPECT_EQ(est.f0, 0.0);
    EXPECT_EQ(pitch_estimate(x.data(), window, 256, 0.0, est), pitch_badrate);
    EXPECT_EQ(pitch_estimate(x.data(), window, 256, std::nan(""), est), pitch_badrate);
    EXPECT_EQ(pitch_estimate(x.data(), cpitch_maxwindow + 1, 256, card_rate, est), pitch_badwindow);
}

}  // namespace

// What remains beside a tone, that tone cancelled: of a tone alone (20 cents sharp of the note
// given, as a vibrato or a tuning leaves it), next to nothing; of the tone with another one
// entering 6 dB under it, the other one, clearly periodic and near the sound's own level (its
// period sought only where the level passes the floor asked for); of a block under the gate,
// none measured.
TEST(Pitch, TheRemainderBesideAToneIsWhatElseSounds) {
    const double sharp = 440.0 * std::exp2(20.0 / 1200.0);
    const std::vector<int16_t> alone = tone(sharp, {{1, 0.4}, {2, 0.2}, {3, 0.1}}, window);
    estimate(alone);
    tremainder r;
    pitch_remainder(440.0, -100.0, r);
    EXPECT_LT(r.level_db, -20.0);

    for (double other : {293.66, 587.33, 659.26, 196.0}) {
        SCOPED_TRACE(other);
        const std::vector<int16_t> next = tone(other, {{1, 0.2}, {2, 0.1}, {3, 0.05}}, window, card_rate, 11);
        std::vector<int16_t> mix(alone.size());
        for (size_t i = 0; i < mix.size(); ++i)
            mix[i] = static_cast<int16_t>(std::clamp(alone[i] + next[i], -128, 127));
        estimate(mix);
        pitch_remainder(440.0, -100.0, r);
        ASSERT_GT(r.f0, 0.0);
        EXPECT_NEAR(cents(r.f0, other), 0.0, 20.0);
        EXPECT_LT(r.depth, 0.2);
        EXPECT_GT(r.level_db, -8.0);
    }

    // Under the floor given, its level but no period.
    estimate(alone);
    pitch_remainder(440.0, -20.0, r);
    EXPECT_LT(r.level_db, -20.0);
    EXPECT_EQ(r.f0, 0.0);

    estimate(tone(440.0, {{1, 0.004}}, window, card_rate, 3));
    pitch_remainder(440.0, -100.0, r);
    EXPECT_EQ(r.f0, 0.0);
}
