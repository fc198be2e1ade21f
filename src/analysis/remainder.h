// The remainder: what a window holds beside a tone whose period is known, the tone cancelled
// by subtracting the window from itself one period later, x(t) - x(t - T), which takes out
// every harmonic of that period and passes any other sound (the cancellation model of
// A. de Cheveigne, "Separation of concurrent harmonic sounds: Fundamental frequency estimation
// and a time-domain cancellation model of auditory processing", J. Acoust. Soc. Am. 93, 1993).
// In a legato change the last note's release is often the louder sound for 30 to 80 ms while
// the next one's soft attack builds under it; with the last note cancelled, the next one's
// period shows in the newest samples long before it wins the whole window.
#pragma once
#include <cstdint>

// The remainder's period and how it stands beside the sound.
struct tremainder {
    double f0 = 0.0;           // Hz, its period's frequency (0: none measured)
    double depth = 1.0;        // the normalised difference at that period: how well it repeats
    double level_db = -200.0;  // its level against the window's own, dB (0: as loud)
};

// Keeps the newest samples of x[0 .. n-1] (8-bit card samples at `rate` Hz), the window the
// remainder is taken of; called for each window estimated. Null: nothing kept (a block under
// the gate, or a new recording).
void remainder_keep(const int16_t* x, int n, double rate);

// The remainder of the window kept, with the tone nearest `hz` cancelled (its period refined
// to the one within a few per cent that cancels best: a vibrato, a tuning), and its level;
// where that lies at least `floor_db` against the sound, its period over the newest
// cremainder_ms, sought from the longest the estimate seeks to the shortest of crest_highest Hz.
constexpr double cremainder_ms = 16.0;
constexpr double crest_highest = 2000.0;
void pitch_remainder(double hz, double floor_db, tremainder& out);
