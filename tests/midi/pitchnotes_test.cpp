// The pitch analysis and the note segmentation together, on sounds whose notes are known, cut
// into blocks as the card delivers them (both samples of every slot, 256 a block at the
// defaults) and analysed on the newest four blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/pitch.h"
#include "midi/segment.h"
#include "notes/notetable.h"
#include "platform/pc/card.h"
#include "support/lcg.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double card_rate = pc::card_default_rate_hz;
constexpr int block = 256;
constexpr double block_s = block / card_rate;

struct note {
    int midi;
    double on_s;  // time of the block the note-on is stamped at
    double off_s;
};

// An 8-bit card's samples of `seconds` of sound: `f0(t)` the fundamental (0: silence),
// `amp(t)` the level as a fraction of full scale, with the partials' weights given.
std::vector<int16_t> render(double seconds, const std::function<double(double)>& f0,
                            const std::function<double(double)>& amp, std::vector<double> partials = {0.6, 0.3, 0.15}) {
    const int n = static_cast<int>(seconds * card_rate);
    std::vector<int16_t> x(static_cast<size_t>(n));
    double phase = 0.0;
    testsupport::lcg random(11);
    for (int i = 0; i < n; ++i) {
        const double t = i / card_rate;
        const double f = f0(t);
        phase += 2.0 * pi * f / card_rate;
        double v = 0.0;
        if (f > 0.0)
            for (size_t k = 0; k < partials.size(); ++k) v += partials[k] * std::sin((k + 1) * phase);
        const double dither = static_cast<double>(random.next() & 0xFF) / 255.0 - 0.5;
        x[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::clamp(std::lround(127.0 * amp(t) * v + dither), -127L, 127L));
    }
    return x;
}

std::vector<note> transcribe(const std::vector<int16_t>& x) {
    middef_init();
    segment_reset();
    pitch_novelty_reset();
    std::vector<note> out;
    double onset[128] = {};
    auto take = [&]() {
        for (int i = 0; i < nsegevents; ++i) {
            const tsegevent& e = segevents[i];
            if (e.on) {
                onset[e.note] = e.block * block_s;
            } else {
                out.push_back(note{e.note, onset[e.note], e.block * block_s});
            }
        }
    };
    constexpr int window = 4 * block;
    std::vector<int16_t> w(window);
    const int nblocks = static_cast<int>(x.size()) / block;
    for (int b = 0; b < nblocks; ++b) {
        for (int i = 0; i < window; ++i) {
            const int s = (b + 1) * block - window + i;
            w[static_cast<size_t>(i)] = s >= 0 ? x[static_cast<size_t>(s)] : 0;
        }
        tpitch est{};
        EXPECT_EQ(pitch_estimate(w.data(), window, block, card_rate, est), pitch_ok);
        segment_salience(est);
        segment_block(b + 1, pitch_segin(est));
        take();
    }
    segment_flush(nblocks + 1);
    take();
    return out;
}

double hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }
std::function<double(double)> steady(double f, double from = 0.1, double to = 1e9) {
    return [=](double t) { return t >= from && t < to ? f : 0.0; };
}
std::function<double(double)> level(double a) {
    return [=](double) { return a; };
}

std::vector<int> pitches(const std::vector<note>& notes) {
    std::vector<int> p;
    for (const note& n : notes) p.push_back(n.midi);
    return p;
}

TEST(PitchNotes, AHarmonicToneWithoutItsFundamentalIsOneNoteAtItsPitch) {
    const auto notes = transcribe(render(1.2, steady(hz(57), 0.2, 1.0), level(0.5), {0.0, 0.5, 0.4, 0.3, 0.2}));
    ASSERT_EQ(pitches(notes), std::vector<int>{57});
    EXPECT_NEAR(notes[0].on_s, 0.2, 1.5 * block_s);
    EXPECT_NEAR(notes[0].off_s, 1.0, 2.5 * block_s);
}

TEST(PitchNotes, VibratoIsOneNote) {
    auto f = [](double t) {
        return t < 0.1 ? 0.0 : hz(69) * std::pow(2.0, 0.35 / 12.0 * std::sin(2.0 * pi * 5.5 * t));
    };
    EXPECT_EQ(pitches(transcribe(render(1.6, f, level(0.4)))), std::vector<int>{69});
}

TEST(PitchNotes, AGlideGivesEachNoteItPassesOnceInOrder) {
    // C4 up to E4 in a second, then held.
    auto f = [](double t) { return t < 0.1 ? 0.0 : hz(60.0 + std::clamp((t - 0.3) * 4.0, 0.0, 4.0)); };
    EXPECT_EQ(pitches(transcribe(render(1.8, f, level(0.4)))), (std::vector<int>{60, 61, 62, 63, 64}));
}

TEST(PitchNotes, RepeatedNotesWithAndWithoutGapsAreEachStruck) {
    // Three detached A4s of 250 ms with 60 ms between them.
    auto gaps = [](double t) {
        const double u = std::fmod(t - 0.1, 0.31);
        return t >= 0.1 && t < 1.03 && u < 0.25 ? hz(69) : 0.0;
    };
    const auto detached = transcribe(render(1.4, gaps, level(0.4)));
    ASSERT_EQ(pitches(detached), (std::vector<int>{69, 69, 69}));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(detached[static_cast<size_t>(i)].on_s, 0.1 + 0.31 * i, 1.5 * block_s);

    // Three strikes of G4 that each decay by 18 dB in 400 ms, no gap: the re-attacks.
    auto decay = [](double t) { return 0.6 * std::pow(10.0, -18.0 / 20.0 * std::fmod(t, 0.4) / 0.4); };
    const auto struck = transcribe(render(1.2, steady(hz(67), 0.0), decay));
    ASSERT_EQ(pitches(struck), (std::vector<int>{67, 67, 67}));
    EXPECT_NEAR(struck[1].on_s, 0.4, 1.5 * block_s);
    EXPECT_NEAR(struck[2].on_s, 0.8, 1.5 * block_s);
}

TEST(PitchNotes, ALegatoMelodyKeepsItsNotesAndTimes) {
    const int melody[] = {62, 66, 69, 74, 71};
    auto f = [&](double t) {
        const int i = static_cast<int>((t - 0.1) / 0.25);
        return t < 0.1 || i >= 5 ? 0.0 : hz(melody[i]);
    };
    const auto notes = transcribe(render(1.6, f, level(0.4)));
    ASSERT_EQ(pitches(notes), (std::vector<int>{62, 66, 69, 74, 71}));
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(notes[static_cast<size_t>(i)].on_s, 0.1 + 0.25 * i, 2.5 * block_s);
}

// An 8-bit card's samples of `seconds` of the sound `value(t)` (a fraction of full scale).
std::vector<int16_t> sample(double seconds, const std::function<double(double)>& value) {
    const int n = static_cast<int>(seconds * card_rate);
    std::vector<int16_t> x(static_cast<size_t>(n));
    testsupport::lcg random(5);
    for (int i = 0; i < n; ++i) {
        const double dither = static_cast<double>(random.next() & 0xFF) / 255.0 - 0.5;
        x[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::clamp(std::lround(127.0 * value(i / card_rate) + dither), -127L, 127L));
    }
    return x;
}

struct played {
    int midi;
    double on_s;
    double off_s;
};

// A choir's "aah" on each note: five voices a few cents apart, each with its own phases, a
// weak fundamental under a strong second harmonic, entering over 80 ms and dying away over
// 150 ms after the note's end, and the whole ensemble `flat_cents` under the tempered pitch
// with a scoop from a further 40 cents below at each entry. Such a sum repeats poorly: in
// blocks it reads an octave up or at the period of its mix with the last note's tail.
std::function<double(double)> ensemble(std::vector<played> melody, double flat_cents) {
    return [=](double t) {
        const double detune[] = {-14.0, -6.0, 0.0, 5.0, 12.0};
        const double harm[] = {0.2, 1.0, 0.55, 0.2};
        double v = 0.0;
        for (const played& p : melody) {
            if (t < p.on_s || t > p.off_s + 0.6) continue;
            const double u = t - p.on_s;
            const double env = std::min(1.0, u / 0.08) * (t > p.off_s ? std::exp(-(t - p.off_s) / 0.05) : 1.0);
            // The scoop's phase is its frequency integrated: 40 cents falling off over 60 ms.
            const double scoop = -40.0 / 1200.0 * std::log(2.0) * 0.06 * (1.0 - std::exp(-u / 0.06));
            for (int k = 0; k < 5; ++k) {
                const double f = hz(p.midi) * std::pow(2.0, (detune[k] + flat_cents) / 1200.0);
                for (int h = 1; h <= 4; ++h)
                    v += 0.05 * env * harm[h - 1] * std::sin(2.0 * pi * h * f * (u + scoop) + 1.3 * k + 0.7 * h * h);
            }
        }
        return v;
    };
}

TEST(PitchNotes, ADetunedEnsembleSingsItsNotes) {
    const std::vector<played> melody = {{57, 0.2, 0.7}, {60, 0.8, 1.3}, {64, 1.4, 1.9},
                                        {62, 2.0, 2.5}, {55, 2.6, 3.1}, {60, 3.2, 3.7}};
    for (double flat : {0.0, -30.0}) {
        SCOPED_TRACE(flat);
        const auto notes = transcribe(sample(4.2, ensemble(melody, flat)));
        ASSERT_EQ(pitches(notes), (std::vector<int>{57, 60, 64, 62, 55, 60}));
        for (size_t i = 0; i < melody.size(); ++i) EXPECT_NEAR(notes[i].on_s, melody[i].on_s, 0.1);
    }
}

// A note entering under the last one's ring: the old tone (A3) decays slowly from the change
// on while the new one, a fourth up, swells in over a quarter second, quieter than the old
// one for its first 100 ms. The period reads the old note until the new one is the louder;
// the energy appearing at the new note's harmonics names it earlier.
TEST(PitchNotes, ANoteSwellingInUnderARingingOneIsFoundAtItsEntry) {
    const double change = 0.7;
    const auto sound = [=](double t) {
        const double harm[] = {1.0, 0.6, 0.4, 0.25, 0.15};
        double v = 0.0;
        if (t >= 0.1) {
            const double a =
                0.08 * std::min(1.0, (t - 0.1) / 0.03) * (t > change ? std::exp(-(t - change) / 0.2) : 1.0);
            for (int h = 1; h <= 5; ++h) v += a * harm[h - 1] * std::sin(2.0 * pi * h * hz(57) * t + 0.5 * h);
        }
        if (t >= change && t < 1.5) {
            const double a = 0.08 * std::min(1.0, (t - change) / 0.25);
            for (int h = 1; h <= 5; ++h) v += a * harm[h - 1] * std::sin(2.0 * pi * h * hz(62) * t + 1.1 * h);
        }
        return v;
    };
    const auto notes = transcribe(sample(1.8, sound));
    ASSERT_EQ(pitches(notes), (std::vector<int>{57, 62}));
    EXPECT_NEAR(notes[1].on_s, change, 0.1);
}

// Low piano-like strings, struck and decaying, bright: over the fundamental a band of strong
// partials (14 to 18), slightly stretched by the strings' stiffness, the upper partials dying
// faster. The band notched the side of the period's dip and named the notes sharp.
TEST(PitchNotes, BrightLowStringsAreTheirNotes) {
    const std::vector<int> strings = {40, 41, 43, 45, 47};
    auto struck = [&](double t) {
        const int i = static_cast<int>((t - 0.1) / 0.6);
        if (t < 0.1 || i >= static_cast<int>(strings.size())) return 0.0;
        const double u = t - 0.1 - 0.6 * i;
        const double f0 = hz(strings[static_cast<size_t>(i)]);
        double v = 0.0;
        for (int k = 1; k <= 20; ++k) {
            const double level = 0.25 / k + (k >= 14 && k <= 18 ? 0.06 : 0.0);
            v += level * std::exp(-(1.5 + 0.2 * k) * u) *
                 std::sin(2.0 * pi * k * f0 * std::sqrt(1.0 + 0.00002 * k * k) * u + 0.9 * k);
        }
        return v;
    };
    const auto notes = transcribe(sample(3.3, struck));
    ASSERT_EQ(pitches(notes), strings);
    for (size_t i = 0; i < strings.size(); ++i) EXPECT_NEAR(notes[i].on_s, 0.1 + 0.6 * i, 1.5 * block_s);
}

// A string struck again and again at one pitch, 250 ms each, the damper falling on it for the
// gap before the next strike (8.7 dB in 50 ms, still ringing under it): the upper partials die
// faster than the fundamental, so the level of the newest block rises by less than a swell's
// at a strike, but its edge, the upper partials, comes back at once. Each strike is a note.
TEST(PitchNotes, AStringStruckAgainAfterAShortGapIsANoteEachTime) {
    struct repeated {
        int midi;
        double gap_s;
    };
    for (const repeated r : {repeated{43, 0.04}, repeated{50, 0.06}, repeated{57, 0.04}, repeated{76, 0.04}}) {
        SCOPED_TRACE(r.midi);
        const double period = 0.25 + r.gap_s;
        auto strikes = [&](double t) {
            double v = 0.0;
            for (int i = 0; i < 4; ++i) {
                const double u = t - 0.1 - period * i;
                if (u < 0.0) break;
                const double damper = u < 0.25 ? 1.0 : std::exp(-(u - 0.25) / 0.05);
                for (int k = 1; k <= 12; ++k)
                    v += damper * 0.3 / k * std::exp(-(2.0 * k - 1.0) * u) *
                         std::sin(2.0 * pi * k * hz(r.midi) * u + 0.7 * k);
            }
            return v;
        };
        const auto notes = transcribe(sample(1.6, strikes));
        ASSERT_EQ(pitches(notes), (std::vector<int>(4, r.midi)));
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(notes[i].on_s, 0.1 + period * i, 2.5 * block_s);
    }
}

// A steady tone of two strings a few Hz apart beats, its level falling into nulls and rising
// out of them as fast as a decaying string struck again; it is one note.
TEST(PitchNotes, ASteadyToneThatBeatsIsOneNote) {
    for (const double beat_hz : {2.0, 4.0}) {
        for (const int partials : {1, 6}) {
            SCOPED_TRACE(beat_hz);
            SCOPED_TRACE(partials);
            auto beating = [&](double t) {
                if (t < 0.1 || t >= 1.6) return 0.0;
                double v = 0.0;
                for (int k = 1; k <= partials; ++k)
                    v += 0.25 / k *
                         (std::sin(2.0 * pi * k * hz(62) * t + 0.3 * k) +
                          0.7 * std::sin(2.0 * pi * k * (hz(62) + beat_hz) * t + 0.3 * k));
                return v;
            };
            EXPECT_EQ(pitches(transcribe(sample(1.9, beating))), std::vector<int>{62});
        }
    }
}

// A blown note held for 1.5 s swells by 8 dB over 400 ms, too slowly to waver from
// one block to the next, and then catches its breath: 7.5 dB down in 60 ms and up again in 30.
// Its edge rises out of that dip as fast as a string's struck again, and under its loudest by
// as much, but it had risen as far before: it is one note, steady or in a diminuendo.
TEST(PitchNotes, AHeldNoteThatSwellsAndCatchesItsBreathIsOneNote) {
    for (const int midi : {69, 81}) {
        for (const double fall_db : {0.0, 6.0}) {
            SCOPED_TRACE(midi);
            SCOPED_TRACE(fall_db);
            auto blown = [&](double t) {
                const double u = t - 0.1;
                if (u < 0.0 || u >= 1.5) return 0.0;
                double db = -8.0 + 8.0 * std::min(u / 0.4, 1.0) - fall_db * u / 1.5;
                for (const double at : {0.6, 1.1}) {
                    const double d = u - at;  // the dip's deepest at `at`
                    if (d > -0.06 && d < 0.03) db -= 7.5 * (0.5 + 0.5 * std::cos(pi * d / (d < 0.0 ? 0.06 : 0.03)));
                }
                const double a = std::min(u / 0.02, 1.0) * std::pow(10.0, db / 20.0);
                double v = 0.0;
                for (int k = 1; k <= 3; ++k)
                    v += a * 0.6 / (k * k * k) * std::sin(2.0 * pi * k * hz(midi) * u + 0.4 * k);
                return v;
            };
            EXPECT_EQ(pitches(transcribe(sample(1.9, blown))), std::vector<int>{midi});
        }
    }
}

TEST(PitchNotes, NoiseAndSilenceGiveNoNotes) {
    std::vector<int16_t> noise(static_cast<size_t>(card_rate));
    testsupport::lcg random(3);
    for (auto& v : noise) v = static_cast<int16_t>(static_cast<int>(random.below(161)) - 80);
    EXPECT_TRUE(transcribe(noise).empty());
    EXPECT_TRUE(transcribe(std::vector<int16_t>(static_cast<size_t>(card_rate), 0)).empty());
    // A tone under the gate is silence too.
    EXPECT_TRUE(transcribe(render(1.0, steady(hz(69)), level(0.004))).empty());
}

// An ensemble moving legato: five voices a few cents apart on each note, the old note's voices
// fading from the change on (over 200 ms) while the new one's swell in over a quarter second,
// so that for a while the old note is the louder. Their beating leaves the period unclear; the
// new energy at the new note's harmonics names it, if less strongly than a solo tone's would.
TEST(PitchNotes, AnEnsemblesLegatoNoteIsFoundAtItsEntry) {
    const std::vector<int> melody = {57, 62, 59, 64};
    constexpr double each = 0.5;
    auto voices = [&](double t) {
        const double detune[] = {-14.0, -6.0, 0.0, 5.0, 12.0};
        const double harm[] = {0.5, 1.0, 0.55, 0.3, 0.15};
        double v = 0.0;
        for (size_t i = 0; i < melody.size(); ++i) {
            const double on = 0.1 + each * static_cast<double>(i);
            if (t < on) continue;
            const double u = t - on;
            const double off = u - each;
            const bool last = i + 1 == melody.size();
            const double env =
                std::min(1.0, u / (i == 0 ? 0.03 : 0.25)) * (off > 0.0 ? std::exp(-off / (last ? 0.05 : 0.2)) : 1.0);
            if (env < 1e-3) continue;
            for (int k = 0; k < 5; ++k) {
                const double f = hz(melody[i]) * std::pow(2.0, detune[k] / 1200.0);
                for (int h = 1; h <= 5; ++h)
                    v += 0.03 * env * harm[h - 1] * std::sin(2.0 * pi * h * f * u + 1.3 * k + 0.7 * h * h);
            }
        }
        return v;
    };
    const auto x = sample(0.1 + each * static_cast<double>(melody.size()) + 0.4, voices);
    const auto notes = transcribe(x);
    ASSERT_EQ(pitches(notes), melody);
    for (size_t i = 0; i < melody.size(); ++i) EXPECT_NEAR(notes[i].on_s, 0.1 + each * i, 0.08);
    // Named by the novelty as a solo tone's next note would be, the entries come later, by two
    // blocks at least in all.
    // (The decisions' own stamps: the file's go back along the new energy alike.)
    segtuning.traceback_ms = 0.0;
    const auto chorused = transcribe(x);
    segtuning.chorus = 0.0;
    const auto solo = transcribe(x);
    segtuning = tsegtuning{};
    ASSERT_EQ(pitches(chorused), melody);
    ASSERT_EQ(pitches(solo), melody);
    double later = 0.0;
    for (size_t i = 0; i < melody.size(); ++i) later += solo[i].on_s - chorused[i].on_s;
    EXPECT_GE(later, 2 * block_s - 1e-9);
}

// Bars struck in a quick run, as on a vibraphone: each a fundamental with its tuned partial
// two octaves up and a mallet's click (high partials gone in a few milliseconds), its damper
// falling as the next is struck, so that it still rings for a while under the next. The period
// of the two together lies between theirs, and the estimate glides from the one to the other
// through the notes between; the new energy names the new bar. Each bar is one note, and
// nothing between them.
TEST(PitchNotes, BarsStruckWhileTheLastStillRingsAreEachTheirNote) {
    const std::vector<int> run = {74, 72, 70, 69, 67, 65};
    constexpr double apart = 0.16;
    auto bars = [&](double t) {
        double v = 0.0;
        for (size_t i = 0; i < run.size(); ++i) {
            const double u = t - 0.1 - apart * static_cast<double>(i);
            if (u < 0.0) break;
            const double damped = i + 1 < run.size() && u > apart ? std::exp(-(u - apart) / 0.2) : 1.0;
            const double f = hz(run[i]);
            v += 0.22 * std::min(1.0, u / 0.003) * damped * std::exp(-u / 0.8) *
                 (std::sin(2.0 * pi * f * u) + 0.3 * std::sin(2.0 * pi * 4.0 * f * u + 0.4));
            v += 0.3 * std::exp(-u / 0.008) * std::sin(2.0 * pi * 9.2 * f * u + 1.1);
        }
        return v;
    };
    const auto x = sample(0.1 + apart * static_cast<double>(run.size()) + 0.6, bars);
    const auto notes = transcribe(x);
    ASSERT_EQ(pitches(notes), run);
    for (size_t i = 0; i < run.size(); ++i) EXPECT_NEAR(notes[i].on_s, 0.1 + apart * i, 2.5 * block_s);
    // Without the rule the glides are notes of their own, at pitches no bar was struck at.
    segtuning.blend = 0.0;
    const auto glided = pitches(transcribe(x));
    segtuning = tsegtuning{};
    EXPECT_TRUE(std::any_of(glided.begin(), glided.end(),
                            [&](int p) { return std::find(run.begin(), run.end(), p) == run.end(); }));
}

}  // namespace
