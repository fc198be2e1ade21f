#include "analysis/pitch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/novelty.h"

double pitch_gate_db = -42.0;
double pitch_threshold = 0.2;
double pitch_voicing = 0.4;
double pitch_span = 1.0;
double pitch_margin = 0.15;

namespace {

constexpr double pi = 3.141592653589793;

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
// delayed by windowed-sinc interpolators.
constexpr int cshortlag = 20;
constexpr int csteps = 4;   // quarter samples
constexpr int ctaps = 16;   // interpolator taps: tap k reads sample i + k
constexpr int cdelay = 7;   // tap cdelay is the sample a delay of 0 gives
constexpr int cnfine = (cshortlag + 2) * csteps + 1;
constexpr int cwfine = 256;  // samples the short lags are measured on
constexpr int cnwhole = cshortlag + 3;  // whole-sample lags of the short grid
constexpr int chalf = 15;    // taps of the filter before halving the rate (odd: centred)
static_assert(chalf % 2 == 1, "the last tap of the halving filter is an even one");
constexpr int cshortneed = cwfine + cshortlag + 3 + ctaps;  // samples the short lags read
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

constexpr int clagchunk = 32;                   // lags summed together
float coarse[cpitch_maxwindow + 2 * clagchunk];    // the window, at half the rate when halved
float lagsums[cpitch_maxwindow + 2 * clagchunk];   // its products, lag by lag
double diff[cpitch_maxwindow];                  // the difference function d(tau)
double cmnd[cpitch_maxwindow];                  // d(tau) over its running mean up to tau
double energystep[cpitch_maxwindow];            // the step of the later window's energy at tau
double running[cpitch_maxwindow];               // the sum of d up to tau
uint8_t isdip[cpitch_maxwindow + 8];            // whether d(tau) has a dip there
constexpr int cfineread = cshortlag * csteps;  // the longest short lag the dips read
double dfine[(cnwhole + 7) / 8 * 8 * csteps];   // d at lag q / csteps
double fine[cnfine];                            // cmnd at lag q / csteps
int16_t held[cshortneed];                       // the short lags' samples, held to 8 bits
constexpr int chalfchunk = 32;                  // outputs of the halving filter together
int16_t rev16[cpitch_maxwindow + chalf];         // the window's newest samples, newest first,
float reven[cpitch_maxwindow / 2 + chalf + chalfchunk];  // at even and at odd places
float rodd[cpitch_maxwindow / 2 + chalf + chalfchunk];
int16_t lastread[cpitch_maxwindow];              // the samples the last block's halving read,
int lastlen = 0;                                 // for its outputs in coarse (0: none)
float phasefir[csteps][ctaps];
float halffir[chalf];
bool firready = false;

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

double sinc(double t) { return t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t); }

void makefirs() {
    for (int p = 0; p < csteps; ++p) {
        const double frac = static_cast<double>(p) / csteps;
        double h[ctaps];
        double sum = 0.0;
        for (int k = 0; k < ctaps; ++k) {
            const double t = (k - cdelay) - frac;
            h[k] = sinc(t) * sinc(t / (ctaps / 2.0));  // Lanczos
            sum += h[k];
        }
        for (int k = 0; k < ctaps; ++k) phasefir[p][k] = static_cast<float>(h[k] / sum);
    }
    // Low-pass at 0.22 of the full rate (3.5 kHz at the defaults), Hann-windowed.
    double h[chalf];
    double sum = 0.0;
    for (int k = 0; k < chalf; ++k) {
        const double t = k - (chalf - 1) / 2.0;
        const double hann = 0.5 + 0.5 * std::cos(2.0 * pi * t / (chalf + 1));
        h[k] = 0.44 * sinc(0.44 * t) * hann;
        sum += h[k];
    }
    for (int k = 0; k < chalf; ++k) halffir[k] = static_cast<float>(h[k] / sum);
    firready = true;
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

// A dip between lags: the vertex of the parabola through three values, where it lies and its
// value there. A period seldom falls on a whole lag, and the dip's value at the nearest lag is
// shallower the farther the period lies from it, most for short periods on the half-rate grid:
// compared at whole lags, a tone's own period can lose to its double, which happens to fall
// nearer a lag. The difference function is quadratic about its minimum, so the parabola's
// vertex gives its depth.
struct vertex {
    double at;
    double value;
};

[[gnu::always_inline]] inline vertex parabola(const double* v, int i) {
    const double a = v[i - 1];
    const double b = v[i];
    const double c = v[i + 1];
    const double den = a - 2.0 * b + c;
    if (!(den > 0.0)) return {static_cast<double>(i), b};
    const double off = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    return {i + off, std::max(0.0, b - 0.25 * (a - c) * off)};
}

// The window's products at lags t0 .. t0 + chunk - 1 into lagsums. Lags in the
// inner loop, a register's worth at a time: every lag's sum runs in its own order, and the loop
// over lags is plain multiply-adds across neighbouring lags.
template <int chunk>
[[gnu::always_inline]] inline void lagchunk(int t0, int w) {
    float acc[chunk] = {};
    for (int j = 0; j < w; ++j) {
        const float c = coarse[j];
        const float* b = coarse + j + t0;
        for (int t = 0; t < chunk; ++t) acc[t] += c * b[t];
    }
    for (int t = 0; t < chunk; ++t) lagsums[t0 + t] = acc[t];  // those past nl unread
}

// Lags 0 .. nl - 1 in chunks of clagchunk.
void sumlags_narrow(int w, int nl) {
    for (int t0 = 0; t0 < nl; t0 += clagchunk) lagchunk<clagchunk>(t0, w);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same where the processor has vectors of eight floats. Each product and each sum is
// rounded as before (the target has no fused multiply-adds), in the same order, so both give
// the same bits; asked once, at the first block. The lags are taken in whole vectors, shared
// evenly by chunks of up to cwidevecs of them (with the broadcast sample they fill its sixteen
// registers): a lag past nl costs as much as one below it.
constexpr int cwidth = 8;     // floats a vector
constexpr int cwidevecs = 9;  // vectors a chunk at most
__attribute__((target("avx2"))) void sumlags_wide(int w, int nl) {
    const int nvec = (nl + cwidth - 1) / cwidth;
    const int nchunk = (nvec + cwidevecs - 1) / cwidevecs;
    int t0 = 0;
    for (int c = 0; c < nchunk; ++c) {
        const int left = nvec - t0 / cwidth;
        const int vecs = (left + (nchunk - c) - 1) / (nchunk - c);
        switch (vecs) {
        case 1: lagchunk<1 * cwidth>(t0, w); break;
        case 2: lagchunk<2 * cwidth>(t0, w); break;
        case 3: lagchunk<3 * cwidth>(t0, w); break;
        case 4: lagchunk<4 * cwidth>(t0, w); break;
        case 5: lagchunk<5 * cwidth>(t0, w); break;
        case 6: lagchunk<6 * cwidth>(t0, w); break;
        case 7: lagchunk<7 * cwidth>(t0, w); break;
        case 8: lagchunk<8 * cwidth>(t0, w); break;
        default: lagchunk<cwidevecs * cwidth>(t0, w); break;
        }
        t0 += vecs * cwidth;
    }
}

bool haswide() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
void sumlags(int w, int nl) { haswide() ? sumlags_wide(w, nl) : sumlags_narrow(w, nl); }
#else
void sumlags(int w, int nl) { sumlags_narrow(w, nl); }
#endif

// out[l] = the sum of a[j] b[j + l] over the short lags' window, for l = 0 .. 3: four lags
// in one pass share the loads of a, and each sum is one of paired 16-bit multiply-adds.
[[gnu::always_inline]] inline void dot4(const int16_t* a, const int16_t* b, float* out) {
    int32_t s0 = 0;
    int32_t s1 = 0;
    int32_t s2 = 0;
    int32_t s3 = 0;
    for (int j = 0; j < cwfine; ++j) {
        const int32_t c = a[j];
        s0 += c * b[j];
        s1 += c * b[j + 1];
        s2 += c * b[j + 2];
        s3 += c * b[j + 3];
    }
    out[0] = static_cast<float>(s0);
    out[1] = static_cast<float>(s1);
    out[2] = static_cast<float>(s2);
    out[3] = static_cast<float>(s3);
}

// prod[0 .. nacc - 1]: the short lags' products of v, four lags a pass.
void shortsums_narrow(const int16_t* v, float* prod, int nacc) {
    for (int m = 0; m < nacc; m += 4) dot4(v + cdelay, v + m, prod + m);
}
#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen 16-bit products a multiply-add where the processor has them: whole numbers, the
// same sums.
__attribute__((target("avx2"))) void shortsums_wide(const int16_t* v, float* prod, int nacc) {
    for (int m = 0; m < nacc; m += 4) dot4(v + cdelay, v + m, prod + m);
}
void shortsums(const int16_t* v, float* prod, int nacc) {
    haswide() ? shortsums_wide(v, prod, nacc) : shortsums_narrow(v, prod, nacc);
}
#else
void shortsums(const int16_t* v, float* prod, int nacc) { shortsums_narrow(v, prod, nacc); }
#endif

// Cumulative mean normalisation of d[1 .. last] into out, given d's running sum in
// running[1 .. last]; out[0] is 1. The quotients are independent of each other, and 1 where
// the sum is no positive number.
[[gnu::always_inline]] inline void quotients(const double* d, double* out, int last) {
    out[0] = 1.0;
    for (int t = 1; t <= last; ++t) out[t] = d[t] * static_cast<double>(t) / running[t];
    for (int t = 1; t <= last; ++t) out[t] = running[t] > 0.0 ? out[t] : 1.0;
}

// The same with the running sum taken first, in its order.
[[gnu::always_inline]] inline void normalise(const double* d, double* out, int last) {
    double sum = 0.0;
    for (int t = 1; t <= last; ++t) {
        sum += d[t];
        running[t] = sum;
    }
    quotients(d, out, last);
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
[[gnu::always_inline]] inline bool long_lags(const int16_t* x, int n, int nnew, const tgrid& g) {
    const int w = long_window(g);
    const int len = w + g.taumax + 2;
    // The window runs backwards in time from the newest sample: the reference window is the
    // newest samples and each lag compares them with older ones, so the estimate describes the
    // sound as it is now, not as it was one window ago (a short period otherwise reads the
    // oldest part of the span only, a block or more behind a change of note).
    const int16_t* last = x + (n - 1);
    if (g.step == 2) {
        // The window slides by a block: the outputs of its older samples are the outputs of the
        // block before, when the samples they read are the same. The newest outputs, in whole
        // chunks, are taken anew.
        const int nread = 2 * len + chalf - 2;  // samples the outputs read, newest first
        const int shift = nnew % 2 == 0 ? nnew / 2 : len;  // outputs a block
        const int fresh = std::min(len, (shift + chalfchunk - 1) / chalfchunk * chalfchunk);
        const int nold = 2 * (len - fresh) + chalf - 2;  // samples the outputs kept read
        int made = len;
        if (lastlen == len && fresh < len &&
            std::memcmp(lastread + (nread - nold), x + (n - 2 * shift - nold), nold * sizeof *x) == 0) {
            std::memmove(coarse + fresh, coarse + (fresh - shift), (len - fresh) * sizeof *coarse);
            made = fresh;
        }
        std::memcpy(lastread, x + (n - nread), nread * sizeof *x);
        lastlen = len;
        // Taps outer, outputs inner: plain multiply-adds along the window, the even taps
        // reading the even places and the odd taps the odd ones.
        const int nplace = made + chalf / 2;
        for (int i = 0; i < 2 * nplace; ++i) rev16[i] = static_cast<int16_t>(std::clamp<int>(last[-i], -128, 127));
        for (int m = 0; m < nplace; ++m) {
            reven[m] = rev16[2 * m];
            rodd[m] = rev16[2 * m + 1];
        }
        // A few outputs at a time, taps inner, an even and an odd one a pass: each output's sum
        // runs over the taps in order.
        for (int i0 = 0; i0 < made; i0 += chalfchunk) {
            float acc[chalfchunk] = {};
            const float* e = reven + i0;
            const float* o = rodd + i0;
            for (int k = 0; k + 1 < chalf; k += 2, ++e, ++o) {
                const float he = halffir[k];
                const float ho = halffir[k + 1];
                for (int i = 0; i < chalfchunk; ++i) {
                    acc[i] += he * e[i];
                    acc[i] += ho * o[i];
                }
            }
            const float hl = halffir[chalf - 1];
            for (int i = 0; i < chalfchunk; ++i) acc[i] += hl * e[i];
            for (int i = 0; i < chalfchunk; ++i) coarse[i0 + i] = acc[i];
        }
    } else {
        for (int i = 0; i < len; ++i) coarse[i] = static_cast<float>(std::clamp<int>(last[-i], -128, 127));
        lastlen = 0;
    }
    // The dips read up to taumax, and d's sum is taken in order. The lags of the chunks past nl
    // read past len, in the array, and are unread.
    const int nl = g.taumax + 1;
    sumlags(w, nl);
    const float* sums = lagsums;
    // d(tau) = energy of the window + energy of the window tau later - 2 acf(tau); the later
    // window's energy slides along with tau.
    const double e0 = sums[0];
    if (!(e0 > 0.0)) return false;
    // The steps of the later window's energy first; then in lag order that energy, d and d's
    // running sum: two chains of additions, one a step behind the other, that overlap.
    for (int t = 0; t < nl; ++t) {
        const double out = coarse[t];
        const double in = coarse[t + w];
        energystep[t] = in * in - out * out;
    }
    double etau = e0;
    double sum = 0.0;
    diff[0] = std::max(0.0, e0 + etau - 2.0 * sums[0]);
    for (int t = 1; t < nl; ++t) {
        etau += energystep[t - 1];
        diff[t] = std::max(0.0, e0 + etau - 2.0 * sums[t]);
        sum += diff[t];
        running[t] = sum;
    }
    quotients(diff, cmnd, nl - 1);
    return true;
}

// The short lags' normalised difference function, in fine[0 .. cfineread]. The difference at
// a lag between samples is that of the window with its copy delayed by the interpolator; its
// cross term is the interpolator applied to the whole-sample products, exactly, so only those
// are summed over the window, and the delayed copy's energy, which changes slowly with the
// lag, is interpolated the same way.
[[gnu::always_inline]] inline void short_lags(const int16_t* x, int n) {
    // v[i] is the window's sample i: the reference window is v[cdelay .. cdelay + cwfine - 1],
    // and lag m - cdelay reads v[m ..].
    // The whole lags -cdelay .. nlag - cdelay - 1 that the interpolator reads for the lags the
    // dips read, in whole passes of four; the interpolation runs in whole vectors of lags.
    constexpr int nlag = cfineread / csteps + ctaps;
    constexpr int nacc = (nlag + 3) / 4 * 4;
    constexpr int cnpad = (cnwhole + 7) / 8 * 8;
    float prod[cnpad + ctaps];    // prod[m + cdelay]: the window times itself m later
    float energy[cnpad + ctaps];  // energy[m + cdelay]: of the window m later
    for (int m = nacc; m < cnpad + ctaps; ++m) {
        prod[m] = 0.0f;  // read by the padded lags only
        energy[m] = 0.0f;
    }
    // The samples are whole numbers of 8 bits: their products and sums are exact in integers,
    // in any order, and a sum of 256 of them (at most 256 squares of 128, 2^22) exact in a
    // float.
    for (int i = 0; i < cshortneed; ++i) held[i] = static_cast<int16_t>(std::clamp<int>(x[n - cshortneed + i], -128, 127));
    const int16_t* v = held;
    shortsums(v, prod, nacc);
    int32_t e = 0;
    for (int j = 0; j < cwfine; ++j) e += int32_t{v[j]} * int32_t{v[j]};
    for (int m = 0; m < nacc; ++m) {
        energy[m] = static_cast<float>(e);
        const int32_t out = v[m];
        const int32_t in = m + 1 < nacc ? v[m + cwfine] : 0;
        e += in * in - out * out;
    }
    const double e0 = prod[cdelay];
    // Each phase's interpolator along the lags: taps outer, lags inner, in whole vectors (the
    // lags past cnwhole unread).
    double dphase[csteps][cnpad];
    for (int p = 0; p < csteps; ++p) {
        float r[cnpad] = {};
        float et[cnpad] = {};
        for (int k = 0; k < ctaps; ++k) {
            const float h = phasefir[p][k];
            for (int t = 0; t < cnpad; ++t) {
                r[t] += h * prod[t + k];
                et[t] += h * energy[t + k];
            }
        }
        for (int t = 0; t < cnpad; ++t) dphase[p][t] = std::max(0.0, e0 + et[t] - 2.0 * r[t]);
    }
    for (int t = 0; t < cnpad; ++t)
        for (int p = 0; p < csteps; ++p) dfine[t * csteps + p] = dphase[p][t];
    normalise(dfine, fine, cfineread);
}

// The level of the steps between the newest `nnew` samples of x[0 .. n-1] (and the one before
// them), in dB of the same full scale as the level's. The sums are whole numbers of type T.
template <class T>
[[gnu::always_inline]] inline double edge_level_db(const int16_t* x, int n, int nnew) {
    const int first = std::max(n - nnew, 1);
    T sq = 0;
    for (int i = first; i < n; ++i) {
        const int32_t d = int32_t{x[i]} - int32_t{x[i - 1]};
        sq += d * d;
    }
    if (n - first <= 0 || sq == 0) return -200.0;
    return 10.0 * std::log10(static_cast<double>(sq) / (n - first) / (cfullscale * cfullscale));
}

template <class T>
[[gnu::always_inline]] inline double level_db(const int16_t* x, int n) {
    if (n <= 0) return -200.0;
    // Whole-number sums are exact, and need no chain of rounded additions.
    T sum = 0;
    T sq = 0;
    for (int i = 0; i < n; ++i) {
        sum += x[i];
        sq += int32_t{x[i]} * int32_t{x[i]};
    }
    const double var = (static_cast<double>(sq) - static_cast<double>(sum) * static_cast<double>(sum) / n) / n;
    const double rms = std::sqrt(std::max(var, 0.0));
    if (!(rms > 1.0E-10 * cfullscale)) return -200.0;
    return 20.0 * std::log10(rms / cfullscale);
}

// Calls found(t) for each t in lo .. hi - 1, in order, where v has a dip: no higher than the lag
// before and lower than the one after. The tests run along the lags in vectors, and the lags
// are then looked at eight at a time: the marks of eight lags read as one word, each mark its
// byte's lowest bit.
template <class F>
[[gnu::always_inline]] inline void eachdip(const double* v, int lo, int hi, F found) {
    for (int t = lo; t < hi; ++t) isdip[t] = (v[t] <= v[t - 1]) & (v[t] < v[t + 1]);
    for (int t = hi; t < hi + 8; ++t) isdip[t] = 0;
    for (int t0 = lo; t0 < hi; t0 += 8) {
        uint64_t word;
        std::memcpy(&word, isdip + t0, sizeof word);
        if constexpr (std::endian::native == std::endian::little) {
            for (; word != 0; word &= word - 1) found(t0 + std::countr_zero(word) / 8);
        } else {
            if (word == 0) continue;
            for (int t = t0; t < t0 + 8; ++t)
                if (isdip[t]) found(t);
        }
    }
}

// The level and the edge level of the newest `nnew` samples.
[[gnu::always_inline]] inline void levels_body(const int16_t* x, int n, int nnew, tpitch& est) {
    // Samples of 8 bits, as a card's are, keep the sums in 32 bits (at most cpitch_maxwindow
    // squares of a step of 256, 2^28): the same numbers in vectors twice as wide.
    int lo = 0;
    int hi = 0;
    for (int i = std::max(n - nnew - 1, 0); i < n; ++i) {
        lo = std::min(lo, int{x[i]});
        hi = std::max(hi, int{x[i]});
    }
    if (n <= cpitch_maxwindow && lo >= -128 && hi <= 128) {
        est.level_db = level_db<int32_t>(x + (n - nnew), nnew);
        est.edge_db = edge_level_db<int32_t>(x, n, nnew);
    } else {
        est.level_db = level_db<int64_t>(x + (n - nnew), nnew);
        est.edge_db = edge_level_db<int64_t>(x, n, nnew);
    }
}

// The period and the second period of a window whose level passes the gate.
[[gnu::always_inline]] inline void periods_body(const int16_t* x, int n, int nnew, double rate, tpitch& est) {
    const tgrid g = grid_for(rate);
    if (!long_lags(x, n, nnew, g)) return;
    short_lags(x, n);

    // The dips of both grids, shortest period first: the short lags up to where the long grid
    // takes over.
    ndips = 0;
    eachdip(fine, ctaumin * csteps, cshortlag * csteps, [](int q) {
        const vertex d = parabola(fine, q);
        adddip(d.at / csteps, d.value);
    });
    const int step = g.step;
    eachdip(cmnd, std::max(2, cshortlag / step), g.taumax, [step](int t) {
        const vertex d = parabola(cmnd, t);
        adddip(d.at * step, d.value);
    });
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

    secondperiod(period, rate, est);
    est.f0 = rate / period;
    est.confidence = std::clamp(1.0 - depth, 0.0, 1.0);
    est.voiced = depth < pitch_voicing;
}

void levels_narrow(const int16_t* x, int n, int nnew, tpitch& est) { levels_body(x, n, nnew, est); }
void periods_narrow(const int16_t* x, int n, int nnew, double rate, tpitch& est) { periods_body(x, n, nnew, rate, est); }
#if defined(__x86_64__) && defined(__GNUC__)
// The same in vectors of eight floats or four doubles where the processor has them: each value
// rounded as before, in the same order.
__attribute__((target("avx2"))) void levels_wide(const int16_t* x, int n, int nnew, tpitch& est) {
    levels_body(x, n, nnew, est);
}
__attribute__((target("avx2"))) void periods_wide(const int16_t* x, int n, int nnew, double rate, tpitch& est) {
    periods_body(x, n, nnew, rate, est);
}
void levels(const int16_t* x, int n, int nnew, tpitch& est) {
    haswide() ? levels_wide(x, n, nnew, est) : levels_narrow(x, n, nnew, est);
}
void periods(const int16_t* x, int n, int nnew, double rate, tpitch& est) {
    haswide() ? periods_wide(x, n, nnew, rate, est) : periods_narrow(x, n, nnew, rate, est);
}
#else
void levels(const int16_t* x, int n, int nnew, tpitch& est) { levels_narrow(x, n, nnew, est); }
void periods(const int16_t* x, int n, int nnew, double rate, tpitch& est) { periods_narrow(x, n, nnew, rate, est); }
#endif

}  // namespace

int16_t pitch_window_needed(double rate) {
    if (!goodrate(rate)) return 0;
    const int need = std::max(long_span(grid_for(rate)), cshortneed);
    return static_cast<int16_t>(std::min(need, cpitch_maxwindow + 1));
}

uint8_t pitch_velocity(double level_db) {
    if (!(level_db > pitch_gate_db)) return 1;
    if (!(pitch_gate_db < 0.0)) return 127;
    const double v = 1.0 + 126.0 * (level_db - pitch_gate_db) / (0.0 - pitch_gate_db);
    return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 1, 127));
}

double pitch_level_db(const int16_t* x, int n) { return level_db<int64_t>(x, n); }

tpitchstatus pitch_estimate(const int16_t* x, int n, int nnew, double rate, tpitch& est) {
    unvoiced(est);
    est.level_db = -200.0;
    est.edge_db = -200.0;
    if (!goodrate(rate)) return pitch_badrate;
    if (n > cpitch_maxwindow || n < pitch_window_needed(rate)) return pitch_badwindow;
    if (!firready) makefirs();
    nnew = std::clamp(nnew, 1, n);
    levels(x, n, nnew, est);

    // Under the gate nothing can be a note: no period is sought.
    if (!(est.level_db > pitch_gate_db)) {
        novelty_block(nullptr, n, rate, est);
        return pitch_ok;
    }
    novelty_block(x, n, rate, est);
    periods(x, n, nnew, rate, est);
    return pitch_ok;
}
