// The hot stages of the pitch analysis, each written twice behind one signature: a plain
// reference that reads as its method (pitchref.cpp, noveltyref.cpp) and a fast kernel
// (pitchfast.cpp, noveltyfast.cpp) that gives the same results to the bit. The set in use is
// chosen once, at its first use: the fastest this processor runs, or the reference when the
// environment says MIRELATH_KERNELS=reference. The grids' sizes and the filters and windows
// both kinds read are here too.
#pragma once
#include <algorithm>
#include <cstdint>

#include "analysis/pitch.h"

// ---- the short lags: quarter samples, on the newest samples at the full rate ----
constexpr int cshortlag = 20;                               // the longest short lag, in samples
constexpr int csteps = 4;                                   // quarter samples
constexpr int ctaps = 16;                                   // interpolator taps: tap k reads sample i + k
constexpr int cdelay = 7;                                   // tap cdelay is the sample a delay of 0 gives
constexpr int cwfine = 256;                                 // samples the short lags are measured on
constexpr int cshortneed = cwfine + cshortlag + 3 + ctaps;  // samples the short lags read
constexpr int cfineread = cshortlag * csteps;               // the longest short lag the dips read
// ---- the long lags ----
constexpr int chalf = 15;  // taps of the filter before halving the rate (odd: centred)
static_assert(chalf % 2 == 1, "the last tap of the halving filter is an even one");
constexpr int cscratch = 128;  // values past its window the difference function may read
// ---- the novelty spectrum: a real transform of cspecn points as a complex one of chalfn ----
constexpr int cspecn = cpitch_spectrum;
constexpr int chalfn = cspecn / 2;
constexpr int cspecbins = 256;  // the bins kept

// Made once, before the first kernel runs (kerneltables.cpp).
extern float phasefir[csteps][ctaps];  // the interpolators, Lanczos, one a quarter-sample phase
extern float halffir[chalf];           // the low-pass before halving, Hann-windowed sinc
extern float hanneven[chalfn];         // the Hann window at the even and the odd samples
extern float hannodd[chalfn];
extern float twr[chalfn];  // each stage's twiddles in a row: stage of length len from len / 2
extern float twi[chalfn];
extern float rotr[cspecbins];  // the turn of bin k of the odd samples' transform
extern float roti[cspecbins];

// Sums of the newest samples that give their levels: sum and sq of x[n - nnew .. n - 1],
// edge the squares of the steps x[i] - x[i - 1] for i from max(n - nnew, 1) to n - 1.
struct tlevelsums {
    int64_t sum;
    int64_t sq;
    int64_t edge;
};

// A dip between lags: the vertex of the parabola through three values, where it lies and its
// value there. A period seldom falls on a whole lag, and the dip's value at the nearest lag is
// shallower the farther the period lies from it, most for short periods on the half-rate grid:
// compared at whole lags, a tone's own period can lose to its double, which happens to fall
// nearer a lag. The difference function is quadratic about its minimum, so the parabola's
// vertex gives its depth (the parabolic interpolation of YIN, de Cheveigné and Kawahara 2002, its
// step 5).
struct tvertex {
    double at;
    double value;
};

[[gnu::always_inline]] inline tvertex parabola(const double* v, int i) {
    const double a = v[i - 1];
    const double b = v[i];
    const double c = v[i + 1];
    const double den = a - 2.0 * b + c;
    if (!(den > 0.0)) return {static_cast<double>(i), b};
    const double off = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    return {i + off, std::max(0.0, b - 0.25 * (a - c) * off)};
}

// A card sample held to 8 bits, as the difference functions read it.
inline int16_t held8(int16_t v) { return v < -128 ? int16_t{-128} : v > 127 ? int16_t{127} : v; }

// Of a squared magnitude: its square root, the root of that (comp 1) or its logarithm (comp 2).
float compress(float p, int comp);

// The kernels' signatures.
// The window x[0 .. n-1] held to 8 bits, newest first, low-passed and taken at every second
// sample: out[i] = sum over k of halffir[k] s[2i + k], s[j] = x[n - 1 - j], for i < len.
using thalve = void(const int16_t* x, int n, int len, float* out);
// The cumulative mean normalised difference function of the w values of x against x shifted by
// each lag t < nl, into out: d(t) over its mean up to t (1 at lag 0 and where that mean is no
// positive number), where d(t) = r(0) + e(t) - 2 r(t), r(t) the window's products with itself t
// later (summed in float along the window), e(t) the energy of the window t later. Returns
// r(0), the window's energy. It may read x up to cscratch values past w + nl, for lags it
// discards.
using tdifference = double(const float* x, int w, int nl, double* out);
// The same for the short lags: out[q] at lag q / csteps for q = 0 .. cfineread, of the window
// v[cdelay .. cdelay + cwfine - 1] of the cshortneed samples v[0 ..], held to 8 bits.
using tfinedifference = void(const int16_t* v, double* out);
// The dips of v at the lags t in lo .. hi - 1 where it is no higher than at the lag before and
// lower than at the one after, in order, each at its parabola's vertex, into at; returns how
// many.
using tdips = int(const double* v, int lo, int hi, tvertex* at);
// The level sums of the newest nnew of x[0 .. n-1].
using tlevelsums_of = void(const int16_t* x, int n, int nnew, tlevelsums& s);
// The compressed magnitudes of bins 0 .. cspecbins - 1 of x[0 .. cspecn - 1], Hann-windowed.
using tmagnitudes = void(const int16_t* x, int comp, float* mag);
// n card bytes as signed samples, around the card's silence at 128.
using tsignedrun = void(const uint8_t* run, int16_t* out, int n);
// The novelty salience of a novelty spectrum (salience.h; in salience.cpp).
using tsalience_of = void(const float* novelty, int bins, double hz, const tsaliencectx& ctx, tsalience& out);

struct tkernels {
    const char* name;
    thalve* halve;
    tdifference* difference;
    tfinedifference* finedifference;
    tdips* dips;
    tlevelsums_of* levelsums;
    tmagnitudes* magnitudes;
    tsignedrun* signedrun;
    tsalience_of* salience;
};

// Each set's kernels: reference in pitchref.cpp and noveltyref.cpp; fast (in the instructions
// every processor of its kind has), wide (in vectors of eight floats) and widest (in vectors of
// sixteen) in pitchfast.cpp and noveltyfast.cpp, one source compiled for each.
#define MIRELATH_KERNEL_SET         \
    thalve halve;                   \
    tdifference difference;         \
    tfinedifference finedifference; \
    tdips dips;                     \
    tlevelsums_of levelsums;        \
    tmagnitudes magnitudes;         \
    tsignedrun signedrun;           \
    tsalience_of salience;
namespace reference {
MIRELATH_KERNEL_SET
}
namespace fast {
MIRELATH_KERNEL_SET
}
#if defined(__x86_64__) && defined(__GNUC__)
#define MIRELATH_WIDE_KERNELS 1
namespace wide {
MIRELATH_KERNEL_SET
}
namespace widest {
MIRELATH_KERNEL_SET
}
// What the widest set is compiled for: vectors of sixteen floats, and of eight and four.
#define MIRELATH_WIDEST_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512")))
#endif
#undef MIRELATH_KERNEL_SET

extern const tkernels reference_kernels;
extern const tkernels fast_kernels;
#ifdef MIRELATH_WIDE_KERNELS
extern const tkernels wide_kernels;    // where the processor has them
extern const tkernels widest_kernels;  // the same
#endif
constexpr int ckernelsets = 4;  // the most sets a processor runs

// Fills the tables above.
void kernel_tables_make();

// The set in use.
const tkernels& kernels();
// The set a MIRELATH_KERNELS setting names: the reference for "reference", otherwise the
// fastest this processor runs.
const tkernels& kernels_named(const char* setting);
// Every set this processor runs, the reference first and the fastest last, into sets; returns
// how many (at most ckernelsets).
int kernel_sets(const tkernels* sets[ckernelsets]);
// Uses k from now on (a test comparing the sets).
void kernels_use(const tkernels& k);
