// The pitch analysis: one fundamental frequency for a window of captured samples, for a single
// instrument or voice. It looks for the period at which the sound repeats itself (a difference
// function, normalised by its running mean, its first dip under a threshold, refined between
// lags), so a tone whose fundamental is weak or missing still reads at its own pitch.
#pragma once
#include <cstdint>

#include "analysis/remainder.h"
#include "analysis/salience.h"

// The estimate for one window.
struct tpitch {
    bool voiced;              // a period was found and the sound is loud enough to be a note
    double f0;                // Hz, the fundamental (0 when nothing repeats within the range)
    double confidence;        // 0 .. 1: one minus the normalised difference at the period
    double level_db;          // level of the newest samples, dB of full scale (a full-scale sine is 0)
    double edge_db = -200.0;  // level of their steps from one sample to the next, in the same
                              // dB: the upper partials and an attack's noise, renewed by a strike
    // A second period: the deepest dip within a little more than an octave of the estimate's
    // period either way that is none of its own (not a multiple or a submultiple of it, nor a
    // notch on its valley's side), or a shorter dip, not much shallower, whose multiple that
    // one is. It may be the next note entering while the last one still rings, or the tone's
    // own make-up (a strong second harmonic repeats at one and a half periods). 0 and 1 when
    // there is none.
    double alt_f0 = 0.0;     // Hz
    double alt_depth = 1.0;  // normalised difference at its bottom
    // The loudest level of the newest samples, their newest half, quarter and eighth: where a
    // note began within them, about the level of the part after its onset.
    double fresh_db = -200.0;
    // The novelty spectrum: the magnitude that has appeared at each bin since a few blocks
    // before (half-wave rectified difference of short-time spectra), bins of novelty_hz from
    // 0 Hz; null when none was measured.
    const float* novelty = nullptr;
    int novelty_bins = 0;
    double novelty_hz = 0.0;
    // The note the novelty names (pitch_salience, taken against the note the segmentation
    // follows): none until it is asked for.
    tsalience salience{};
    // What the window holds beside the note the segmentation follows (pitch_remainder): none
    // until it is asked for.
    tremainder remainder{};
};

enum tpitchstatus {
    pitch_ok,
    pitch_badwindow,  // fewer samples than the longest period needs, or more than the work arrays hold
    pitch_badrate,    // a rate that is not a positive number
};

// The lowest fundamental sought (below C2) and the longest window the work arrays hold.
constexpr double cpitch_lowest = 60.0;
constexpr int cpitch_maxwindow = 4096;
// A window shorter than this has too few periods of the lowest note to measure it.
int16_t pitch_window_needed(double rate);

// Quieter than this (dB of full scale) a block is silence, and no period is sought in it: an
// 8-bit card's own noise sits near -50 dB, so the gate is a little above it.
extern double pitch_gate_db;
// A period counts where the normalised difference dips below this.
extern double pitch_threshold;
// Above this at the chosen period the sound is not periodic enough to be a note.
extern double pitch_voicing;
// The long lags' window, in longest periods.
extern double pitch_span;
// A shorter period is taken when its dip is at most this much shallower than the deepest.
extern double pitch_margin;

// The novelty spectrum's settings: blocks between the compared spectra, and the compression of
// magnitudes (0 linear, 1 square root, 2 logarithm); 0 blocks: none measured.
extern int pitch_novlag;
extern int pitch_novcomp;
// Samples the novelty spectrum reads: a caller that can should pass at least this many.
constexpr int cpitch_spectrum = 1024;
// Forgets the spectra of the blocks before, as at the start of a recording.
void pitch_novelty_reset();

// x[0 .. n-1], oldest first: samples of an 8-bit card, -128 .. 127 around its silence.
// `nnew` of them at the end are the newest block, whose level is reported. `rate` is the
// samples' rate in Hz. Fills `est`; on a bad argument returns the status and leaves `est`
// unvoiced with no frequency.
tpitchstatus pitch_estimate(const int16_t* x, int n, int nnew, double rate, tpitch& est);

// Velocity of a note whose level is `level_db`: 1 at or under the gate; above it
// 127 x 10^((level_db - 2.75) / 75), so that rendered back by a synthesiser (whose level follows
// the square of the velocity) a note's level rises 0.53 dB for each dB it was heard louder:
// 32 just over the gate, 63 at -20 dB, 117 at a full-scale sine, 127 from +2.75 dB.
uint8_t pitch_velocity(double level_db);

// Level in dB of full scale of x[0 .. n-1] around its mean (a full-scale sine gives 0);
// -inf-like -200 for silence.
double pitch_level_db(const int16_t* x, int n);
