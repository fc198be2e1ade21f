#include "analysis/pitch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/kernels.h"
#include "analysis/novelty.h"

double pitch_gate_db = -42.0;
double pitch_threshold = 0.2;
double pitch_voicing = 0.4;
double pitch_span = 1.0;
double pitch_margin = 0.15;

namespace {

// A full-scale sine of an 8-bit card has an RMS of 128 / sqrt 2.
constexpr double cfullscale = 90.50966799187809;

bool goodrate(double rate) { return rate > 0.0 && std::isfinite(rate); }

// Two grids of lags. Long periods (low and middle notes) are measured on the window taken at
// half the rate when the rate is high: a low note needs a long window and many lags, and its
// period is many samples long, so half the samples measure it as well at a quarter of the cost.
// Short periods (high notes) fall between samples: a lag of whole samples misses them by up to
// half a sample, a large part of a period of four, and the dip there is too shallow to pass.
// Up to cshortlag samples the difference function is therefore taken in quarter samples, on
// the newest samples at the full rate (a high note has many periods in them), the signal
// delayed by windowed-sinc interpolators. The grids' sizes are in kernels.h.
constexpr int cnfine = (cshortlag + 2) * csteps + 1;
constexpr double chalving_rate = 11000.0;  // at and above it the long lags use half the rate

// The shortest period sought, in samples of the grid: two samples are the highest tone a rate
// can hold.
constexpr int ctaumin = 2;
// Dips closer than this ratio of periods are one period and its notches.
constexpr double cvalley = 1.2;
// A second period lies within this ratio of the first (a melody's step, up to an octave and a
// little more), and this far (as a share) from each of its multiples and submultiples.
constexpr double caltrange = 2.1;
constexpr double caltapart = 0.03;
// A tone whose fundamental lies far under its second harmonic (an oboe's upper register, 15 to
// 20 dB under) repeats nearly as well at half its period, the second harmonic's, as at its own,
// and that shorter dip is the first under the threshold. Its spectrum tells them apart: such a
// tone has a partial at half the frequency found, and the frequency found has next to no
// harmonics of its own (the tone's fourth is weak too); a tone of the frequency found has
// nothing at half of it, or has its own harmonics whatever lies there (a sample with a trace of
// its octave below). So the period found is doubled when the dip at twice it is this much
// deeper than its own, the spectrum holds a partial at half the frequency found no more than
// coctave_partial_db under it, and the partial at twice the frequency found is at least
// coctave_own_db under it (a frequency found whose second harmonic lies above the spectrum's
// last bin, 4 kHz at the card's rate of 16 kHz, by the partial at half of it alone: a violin's
// top notes read an octave high otherwise). The spectrum of the newest cpitch_spectrum samples
// tells a partial from its neighbour's leakage and the lowest bins' rumble only coctave_lowbins
// bins up (94 Hz at that rate): under that the period stands. Under the floor the dip at the
// period found is the card's own noise, and none repeats better.
constexpr double coctave_floor = 0.02;
constexpr double coctave_deeper = 0.7;
constexpr double coctave_partial_db = 24.0;
constexpr double coctave_own_db = 12.0;
constexpr double coctave_lowbins = 6.0;

// A note's velocity: a synthesiser's level follows the square of the velocity (40 dB a decade,
// a SoundFont's default), and a note's level heard by the card scatters between keys and
// attacks, so a velocity rises a tenth of a decade every 7.5 dB (the synthesiser's level 0.53
// dB a dB), 127 at this level.
constexpr double cvelocity_top_db = 2.75;
constexpr double cvelocity_db_per_decade = 75.0;

float coarse[cpitch_maxwindow + cscratch];  // the window, at half the rate when halved

// The halving filter's outputs in coarse carried from one block to the next. The window slides
// by a block: the outputs of its older samples are those of the block before when the samples
// they read are the same, and only the newest block's outputs are taken anew. Each output is
// the filter's of the samples it reads, whichever block made it.
int16_t lastread[cpitch_maxwindow];  // the samples the last block's outputs read, oldest first
int lastlen = 0;                     // those outputs (0: none)

// coarse[0 .. len - 1]: the window halved, the block of nnew samples newest.
void halve_sliding(const tkernels& kern, const int16_t* x, int n, int nnew, int len) {
    const int nread = 2 * len + chalf - 2;           // samples the outputs read, newest first
    const int shift = nnew / 2;                      // outputs a block
    const int nold = 2 * (len - shift) + chalf - 2;  // samples the kept outputs read
    if (nnew % 2 == 0 && shift < len && lastlen == len &&
        std::memcmp(lastread + (nread - nold), x + (n - nnew - nold), nold * sizeof *x) == 0) {
        std::memmove(coarse + shift, coarse, (len - shift) * sizeof *coarse);
        kern.halve(x, n, shift, coarse);
    } else {
        kern.halve(x, n, len, coarse);
    }
    std::memcpy(lastread, x + (n - nread), nread * sizeof *x);
    lastlen = len;
}
double cmnd[cpitch_maxwindow];    // d(tau) over its running mean up to tau
tvertex dipat[cpitch_maxwindow];  // the dips of d
double fine[cnfine];              // cmnd at lag q / csteps

struct tdip {
    double period;  // full-rate samples
    double depth;   // normalised difference at its bottom
};
constexpr int cmaxdips = 256;
tdip dips[cmaxdips];
int ndips = 0;

[[gnu::always_inline]] inline void adddip(double period, double depth) {
    if (ndips < cmaxdips) dips[ndips++] = tdip{period, depth};
}

void unvoiced(tpitch& est) {
    est.voiced = false;
    est.f0 = 0.0;
    est.confidence = 0.0;
    est.alt_f0 = 0.0;
    est.alt_depth = 1.0;
}

// Whether a dip at period p belongs to the tone of period t: at up to four times it or a
// quarter of it, or among the notches on the near side of its valley.
[[gnu::always_inline]] inline bool ownperiod(double p, double t) {
    const double r = p / t;
    if (r > 1.0 / cvalley && r < 1.0 + caltapart) return true;
    for (int k = 2; k <= 4; ++k)
        if (std::fabs(r / k - 1.0) < caltapart || std::fabs(r * k - 1.0) < caltapart) return true;
    return false;
}

// The second period beside `period`: the deepest dip within caltrange of it that is not its
// own, or a shorter one whose multiple that dip is, when not much shallower (a tone repeats at
// twice its period as well, often a little better).
[[gnu::always_inline]] inline void secondperiod(double period, double rate, tpitch& est) {
    int a = -1;
    for (int i = 0; i < ndips; ++i) {
        const double p = dips[i].period;
        if (p < caltrange * period && p * caltrange > period && !ownperiod(p, period) &&
            (a < 0 || dips[i].depth < dips[a].depth))
            a = i;
    }
    if (a < 0) return;
    const double limit = dips[a].depth + pitch_margin;
    for (int i = 0; i < a; ++i) {
        if (dips[i].depth >= limit || ownperiod(dips[i].period, period)) continue;
        const double r = dips[a].period / dips[i].period;
        if (std::fabs(r - std::round(r)) < caltapart * r) {
            a = i;
            break;
        }
    }
    est.alt_f0 = rate / dips[a].period;
    est.alt_depth = dips[a].depth;
}

// The magnitude of the strongest bin of the spectrum `mag` (bins of est.novelty_hz) within one
// bin of `hz`.
double partial(const float* mag, const tpitch& est, double hz) {
    const int k = static_cast<int>(std::lround(hz / est.novelty_hz));
    double m = 0.0;
    for (int i = std::max(k - 1, 0); i <= std::min(k + 1, est.novelty_bins - 1); ++i) {
        const double v = mag[i];
        // The bins are compressed: back to magnitudes.
        m = std::max(m, pitch_novcomp == 1 ? v * v : pitch_novcomp == 2 ? 100.0 * std::expm1(v) : v);
    }
    return m;
}

// The period and its depth doubled when the tone is one whose fundamental lies far under its
// second harmonic (see coctave_floor).
void octave_below(double rate, const tpitch& est, double& period, double& depth) {
    if (!(depth > coctave_floor)) return;
    const float* mag = novelty_spectrum();
    if (!mag || !(est.novelty_hz > 0.0)) return;
    const double f = rate / period;
    if (f / 2.0 < coctave_lowbins * est.novelty_hz || f / 2.0 >= est.novelty_bins * est.novelty_hz) return;
    int k = -1;
    for (int i = 0; i < ndips; ++i)
        if (std::fabs(dips[i].period / (2.0 * period) - 1.0) < caltapart && dips[i].depth < coctave_deeper * depth &&
            (k < 0 || dips[i].depth < dips[k].depth))
            k = i;
    if (k < 0) return;
    // The levels in dB as ratios of magnitudes.
    static const double sub_share = std::pow(10.0, -coctave_partial_db / 20.0);
    static const double own_share = std::pow(10.0, -coctave_own_db / 20.0);
    const double top = partial(mag, est, f);
    if (!(top > 0.0) || partial(mag, est, f / 2.0) < sub_share * top ||
        (2.0 * f < est.novelty_bins * est.novelty_hz && partial(mag, est, 2.0 * f) > own_share * top))
        return;
    period = dips[k].period;
    depth = dips[k].depth;
}

struct tgrid {
    int taumax;  // longest lag of the long grid
    int step;    // full-rate samples per sample of the long grid (1 or 2)
};

tgrid grid_for(double rate) {
    tgrid g;
    g.step = rate >= chalving_rate ? 2 : 1;
    g.taumax = static_cast<int>(std::ceil(rate / g.step / cpitch_lowest));
    return g;
}

// Full-rate samples the long grid reads: its window (pitch_span longest periods) and every lag
// after it, times the step, plus the halving filter's length.
int long_window(const tgrid& g) { return static_cast<int>(pitch_span * g.taumax); }
int long_span(const tgrid& g) { return (long_window(g) + g.taumax + 2) * g.step + chalf; }

// The long grid's normalised difference function, in cmnd[0 .. taumax], of the window
// x[0 .. n-1] held to 8 bits. False for a window of digital silence, which repeats at every lag
// and is no note.
bool long_lags(const tkernels& kern, const int16_t* x, int n, int nnew, const tgrid& g) {
    const int w = long_window(g);
    const int len = w + g.taumax + 2;
    // The window runs backwards in time from the newest sample: the reference window is the
    // newest samples and each lag compares them with older ones, so the estimate describes the
    // sound as it is now, not as it was one window ago (a short period otherwise reads the
    // oldest part of the span only, a block or more behind a change of note).
    if (g.step == 2) {
        halve_sliding(kern, x, n, nnew, len);
    } else {
        for (int i = 0; i < len; ++i) coarse[i] = held8(x[n - 1 - i]);
        lastlen = 0;
    }
    const int nl = g.taumax + 1;  // the dips read up to taumax
    return kern.difference(coarse, w, nl, cmnd) > 0.0;
}

// The short lags' normalised difference function, in fine[0 .. cfineread], of the newest
// cshortneed samples of x[0 .. n-1].
void short_lags(const tkernels& kern, const int16_t* x, int n) { kern.finedifference(x + (n - cshortneed), fine); }

// Of the level sums of n samples: the level around their mean, in dB of full scale.
double level_db(int64_t sum, int64_t sq, int n) {
    if (n <= 0) return -200.0;
    const double var = (static_cast<double>(sq) - static_cast<double>(sum) * static_cast<double>(sum) / n) / n;
    const double rms = std::sqrt(std::max(var, 0.0));
    if (!(rms > 1.0E-10 * cfullscale)) return -200.0;
    return 20.0 * std::log10(rms / cfullscale);
}

// The fresh level looks at the newest half, quarter and eighth of the new samples, none shorter
// than `cfreshleast` samples (a level of fewer follows the phase of the wave more than its size).
constexpr int cfreshparts = 3;
constexpr int cfreshleast = 8;

// The level and the edge level of the newest `nnew` samples, and their fresh level.
void levels(const tkernels& kern, const int16_t* x, int n, int nnew, tpitch& est) {
    tlevelsums s;
    kern.levelsums(x, n, nnew, s);
    est.level_db = level_db(s.sum, s.sq, nnew);
    const int steps = n - std::max(n - nnew, 1);
    est.edge_db = steps <= 0 || s.edge == 0
                      ? -200.0
                      : 10.0 * std::log10(static_cast<double>(s.edge) / steps / (cfullscale * cfullscale));
    // The newest half, quarter and eighth: a note's onset within the new samples leaves the part
    // before it quiet, and the level of them all under the note's own by where it fell.
    est.fresh_db = est.level_db;
    for (int part = nnew / 2, j = 0; j < cfreshparts && part >= cfreshleast; part /= 2, ++j) {
        tlevelsums p;
        kern.levelsums(x, n, part, p);
        est.fresh_db = std::max(est.fresh_db, level_db(p.sum, p.sq, part));
    }
}

// Each dip of v at a lag in lo .. hi - 1 into the list of dips, its period in full-rate
// samples `scale` times its lag.
void adddips(const tkernels& kern, const double* v, int lo, int hi, double scale) {
    const int found = kern.dips(v, lo, hi, dipat);
    for (int i = 0; i < found; ++i) adddip(dipat[i].at * scale, dipat[i].value);
}

// A tone whose third partial is strong beside its second (a harmonica's reed) repeats well at
// two thirds of its period too, where those two partials, a fifth apart, come back in step:
// that shorter dip is the first under the threshold, and the estimate reads a fifth high in
// some blocks, while at its own period the tone repeats far better. No tone of the period
// found repeats at one and a half times it: the period found is taken so where a dip lies
// there that deep, under cfifth_deeper of the depth found.
constexpr double cfifth_deeper = 0.5;

void fifth_below(double& period, double& depth) {
    for (int i = 0; i < ndips; ++i)
        if (std::fabs(dips[i].period / (1.5 * period) - 1.0) < caltapart && dips[i].depth < cfifth_deeper * depth) {
            period = dips[i].period;
            depth = dips[i].depth;
            return;
        }
}

// The period and the second period of a window whose level passes the gate.
void periods(const tkernels& kern, const int16_t* x, int n, int nnew, double rate, tpitch& est) {
    const tgrid g = grid_for(rate);
    if (!long_lags(kern, x, n, nnew, g)) return;
    short_lags(kern, x, n);

    // The dips of both grids, shortest period first: the short lags up to where the long grid
    // takes over.
    ndips = 0;
    adddips(kern, fine, ctaumin * csteps, cshortlag * csteps, 1.0 / csteps);
    adddips(kern, cmnd, std::max(2, cshortlag / g.step), g.taumax, g.step);
    if (ndips == 0) return;

    // The shortest period that repeats well: the first dip under the threshold, or not much
    // shallower than the deepest. A tone repeats at twice and three times its period as well,
    // often a little better (a decaying or detuned sound), and those octaves below are not it.
    double best = 1.0;
    for (int i = 0; i < ndips; ++i) best = std::min(best, dips[i].depth);
    const double limit = std::max(pitch_threshold, best + pitch_margin);
    double period = 0.0;  // full-rate samples
    double depth = 1.0;
    for (int i = 0; i < ndips; ++i) {
        if (dips[i].depth < limit || dips[i].depth == best) {
            // The periods of one tone lie at least twice apart, so of the dips up to 20 %
            // longer than this one only the deepest can be a period. The others are notches
            // that strong upper partials (a bright low string, a formant) carve into the side
            // of the fundamental's wide valley, k-th partial at 1 - 1/k of the period: the
            // first of them read such a note one or two semitones sharp.
            int k = i;
            for (int j = i + 1; j < ndips && dips[j].period <= cvalley * dips[i].period; ++j)
                if (dips[j].depth < dips[k].depth) k = j;
            period = dips[k].period;
            depth = dips[k].depth;
            break;
        }
    }
    if (period == 0.0) return;
    fifth_below(period, depth);
    octave_below(rate, est, period, depth);

    secondperiod(period, rate, est);
    est.f0 = rate / period;
    est.confidence = std::clamp(1.0 - depth, 0.0, 1.0);
    est.voiced = depth < pitch_voicing;
}

}  // namespace

int16_t pitch_window_needed(double rate) {
    if (!goodrate(rate)) return 0;
    const int need = std::max(long_span(grid_for(rate)), cshortneed);
    return static_cast<int16_t>(std::min(need, cpitch_maxwindow + 1));
}

uint8_t pitch_velocity(double level_db) {
    if (!(level_db > pitch_gate_db)) return 1;
    const double v = 127.0 * std::pow(10.0, (level_db - cvelocity_top_db) / cvelocity_db_per_decade);
    return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 1, 127));
}

double pitch_level_db(const int16_t* x, int n) {
    if (n <= 0) return -200.0;
    tlevelsums s;
    reference_kernels.levelsums(x, n, n, s);
    return level_db(s.sum, s.sq, n);
}

tpitchstatus pitch_estimate(const int16_t* x, int n, int nnew, double rate, tpitch& est) {
    unvoiced(est);
    est.level_db = -200.0;
    est.edge_db = -200.0;
    est.fresh_db = -200.0;
    if (!goodrate(rate)) return pitch_badrate;
    if (n > cpitch_maxwindow || n < pitch_window_needed(rate)) return pitch_badwindow;
    const tkernels& kern = kernels();
    nnew = std::clamp(nnew, 1, n);
    levels(kern, x, n, nnew, est);

    // Under the gate nothing can be a note: no period is sought.
    if (!(est.level_db > pitch_gate_db)) {
        novelty_block(nullptr, n, rate, est);
        remainder_keep(nullptr, 0, rate);
        return pitch_ok;
    }
    novelty_block(x, n, rate, est);
    remainder_keep(x, n, rate);
    periods(kern, x, n, nnew, rate, est);
    return pitch_ok;
}
