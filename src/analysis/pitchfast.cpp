// The pitch analysis' fast kernels: the loops of the reference (pitchref.cpp) arranged for the
// vectoriser, each product and each sum rounded as there and taken in the same order, so both
// give the same bits. One source is compiled three times: for every processor of its kind
// (fast), for vectors of eight floats (wide, AVX2) and for vectors of sixteen (widest, AVX-512).
// Each product is rounded before it is added, as in the reference: AVX2 has no fused
// multiply-add, and the build keeps AVX-512's out (-ffp-contract=off).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "analysis/kernels.h"

namespace {

// ---- the halving filter ----
constexpr int chalfchunk = 32;                           // outputs together
int16_t rev16[cpitch_maxwindow + chalf];                 // the samples, held, newest first,
float reven[cpitch_maxwindow / 2 + chalf + chalfchunk];  // at even and at odd places
float rodd[cpitch_maxwindow / 2 + chalf + chalfchunk];

// Taps outer, outputs inner: plain multiply-adds along the window, the even taps reading the
// even places and the odd taps the odd ones, a few outputs at a time; each output's sum runs
// over the taps in order.
[[gnu::always_inline]] inline void halve_body(const int16_t* __restrict x, int n, int len, float* __restrict out) {
    const int nplace = len + chalf / 2;
    const int16_t* last = x + (n - 1);
    for (int i = 0; i < 2 * nplace; ++i) rev16[i] = held8(last[-i]);
    for (int m = 0; m < nplace; ++m) {
        reven[m] = rev16[2 * m];
        rodd[m] = rev16[2 * m + 1];
    }
    for (int i0 = 0; i0 < len; i0 += chalfchunk) {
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
        const int made = std::min(chalfchunk, len - i0);
        for (int i = 0; i < made; ++i) out[i0 + i] = acc[i];
    }
}

// ---- the normalisation ----
double running[cpitch_maxwindow];  // the sum of d up to each lag

// d[1 .. last] over its mean up to each lag, into out, given the running sum in running[1 ..
// last]; out[0] is 1. The quotients are independent of each other, and 1 where the sum is no
// positive number.
[[gnu::always_inline]] inline void quotients(const double* __restrict d, double* __restrict out, int last) {
    out[0] = 1.0;
    for (int t = 1; t <= last; ++t) out[t] = d[t] * static_cast<double>(t) / running[t];
    for (int t = 1; t <= last; ++t) out[t] = running[t] > 0.0 ? out[t] : 1.0;
}

// ---- the difference function ----
constexpr int clagchunk = 32;                     // lags summed together
float lagsums[cpitch_maxwindow + 2 * clagchunk];  // the products, lag by lag
double energystep[cpitch_maxwindow];              // the step of the later window's energy
double diff[cpitch_maxwindow];                    // d(t)

// The window's products at lags t0 .. t0 + chunk - 1 into lagsums. Lags in the inner loop, a
// register's worth at a time: every lag's sum runs in its own order, and the loop over lags is
// plain multiply-adds across neighbouring lags.
template <int chunk>
[[gnu::always_inline]] inline void lagchunk(const float* __restrict x, int t0, int w) {
    float acc[chunk] = {};
    for (int j = 0; j < w; ++j) {
        const float c = x[j];
        const float* b = x + j + t0;
        for (int t = 0; t < chunk; ++t) acc[t] += c * b[t];
    }
    for (int t = 0; t < chunk; ++t) lagsums[t0 + t] = acc[t];  // those past nl unread
}

// Lags 0 .. nl - 1 in chunks of clagchunk.
[[gnu::always_inline]] inline void sumlags_narrow(const float* x, int w, int nl) {
    for (int t0 = 0; t0 < nl; t0 += clagchunk) lagchunk<clagchunk>(x, t0, w);
}

// In vectors the lags are taken in whole vectors, shared evenly by chunks of up to maxvecs of
// them (with the broadcast sample they fill the registers): a lag past nl costs as much as one
// below it.
template <int width, int vecs, int maxvecs>
[[gnu::always_inline]] inline void lagchunk_of(int n, const float* x, int t0, int w) {
    if constexpr (vecs < maxvecs) {
        if (n == vecs) {
            lagchunk<vecs * width>(x, t0, w);
            return;
        }
        lagchunk_of<width, vecs + 1, maxvecs>(n, x, t0, w);
    } else {
        lagchunk<maxvecs * width>(x, t0, w);
    }
}

template <int width, int maxvecs>
[[gnu::always_inline]] inline void sumlags_vec(const float* x, int w, int nl) {
    static_assert(width <= 2 * clagchunk, "the lags past nl, fewer than a vector, stay within lagsums");
    const int nvec = (nl + width - 1) / width;
    const int nchunk = (nvec + maxvecs - 1) / maxvecs;
    int t0 = 0;
    for (int c = 0; c < nchunk; ++c) {
        const int left = nvec - t0 / width;
        const int vecs = (left + (nchunk - c) - 1) / (nchunk - c);
        lagchunk_of<width, 1, maxvecs>(vecs, x, t0, w);
        t0 += vecs * width;
    }
}

// The steps of the later window's energy first; then in lag order that energy, d and d's
// running sum: two chains of additions, one a step behind the other, that overlap.
// width: the floats of a vector the lags are summed in (0: as the vectoriser finds them).
template <int width>
[[gnu::always_inline]] inline double difference_body(const float* __restrict x, int w, int nl, double* __restrict out) {
    if constexpr (width == 8)
        sumlags_vec<8, 9>(x, w, nl);  // sixteen registers
    else if constexpr (width == 16)
        sumlags_vec<16, 12>(x, w, nl);  // thirty-two registers
    else
        sumlags_narrow(x, w, nl);
    const double r0 = lagsums[0];
    for (int t = 0; t < nl; ++t) {
        const double earlier = x[t];
        const double later = x[t + w];
        energystep[t] = later * later - earlier * earlier;
    }
    double e = r0;
    double sum = 0.0;
    diff[0] = std::max(0.0, r0 + e - 2.0 * lagsums[0]);
    for (int t = 1; t < nl; ++t) {
        e += energystep[t - 1];
        diff[t] = std::max(0.0, r0 + e - 2.0 * lagsums[t]);
        sum += diff[t];
        running[t] = sum;
    }
    quotients(diff, out, nl - 1);
    return r0;
}

// ---- the short lags ----
// out[l] = the sum of a[j] b[j + l] over the short lags' window, for l = 0 .. 3: four lags in
// one pass share the loads of a, and each sum is one of paired 16-bit multiply-adds.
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

// The whole-lag products and energies, then each phase's interpolator along the lags: taps
// outer, lags inner, in whole vectors (the lags past those read are padding).
[[gnu::always_inline]] inline void finedifference_body(const int16_t* __restrict x, double* __restrict out) {
    int16_t v[cshortneed];
    for (int i = 0; i < cshortneed; ++i) v[i] = held8(x[i]);
    constexpr int nlag = cfineread / csteps + ctaps;
    constexpr int nacc = (nlag + 3) / 4 * 4;      // in whole passes of four
    constexpr int cnwhole = cshortlag + 3;        // whole-sample lags of the short grid
    constexpr int cnpad = (cnwhole + 7) / 8 * 8;  // in whole vectors
    float prod[cnpad + ctaps];                    // prod[m + cdelay]: the window times itself m later
    float energy[cnpad + ctaps];                  // energy[m + cdelay]: of the window m later
    for (int m = nacc; m < cnpad + ctaps; ++m) {
        prod[m] = 0.0f;  // read by the padded lags only
        energy[m] = 0.0f;
    }
    for (int m = 0; m < nacc; m += 4) dot4(v + cdelay, v + m, prod + m);
    int32_t e = 0;
    for (int j = 0; j < cwfine; ++j) e += int32_t{v[j]} * int32_t{v[j]};
    for (int m = 0; m < nacc; ++m) {
        energy[m] = static_cast<float>(e);
        const int32_t earlier = v[m];
        const int32_t later = m + 1 < nacc ? v[m + cwfine] : 0;
        e += later * later - earlier * earlier;
    }
    const double r0 = prod[cdelay];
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
        for (int t = 0; t < cnpad; ++t) dphase[p][t] = std::max(0.0, r0 + et[t] - 2.0 * r[t]);
    }
    double d[cnpad * csteps];  // d[q] at lag q / csteps
    for (int t = 0; t < cnpad; ++t)
        for (int p = 0; p < csteps; ++p) d[t * csteps + p] = dphase[p][t];
    double sum = 0.0;
    for (int q = 1; q <= cfineread; ++q) {
        sum += d[q];
        running[q] = sum;
    }
    quotients(d, out, cfineread);
}

// ---- the dips ----
uint8_t isdip[cpitch_maxwindow + 8];  // whether v has a dip at t

// The tests run along the lags in vectors, and the lags are then looked at eight at a time:
// the marks of eight lags read as one word, each mark its byte's lowest bit on a processor that
// stores the lowest byte first, any set bit otherwise.
[[gnu::always_inline]] inline int dips_body(const double* v, int lo, int hi, tvertex* at) {
    for (int t = lo; t < hi; ++t) isdip[t] = (v[t] <= v[t - 1]) & (v[t] < v[t + 1]);
    for (int t = hi; t < hi + 8; ++t) isdip[t] = 0;
    int n = 0;
    for (int t0 = lo; t0 < hi; t0 += 8) {
        uint64_t word;
        std::memcpy(&word, isdip + t0, sizeof word);
        if (word == 0) continue;
        if constexpr (std::endian::native == std::endian::little) {
            for (; word != 0; word &= word - 1) at[n++] = parabola(v, t0 + std::countr_zero(word) / 8);
        } else {
            for (int t = t0; t < t0 + 8; ++t)
                if (isdip[t]) at[n++] = parabola(v, t);
        }
    }
    return n;
}

// ---- the levels ----
template <class T>
[[gnu::always_inline]] inline void levelsums_in(const int16_t* x, int n, int nnew, tlevelsums& s) {
    T sum = 0;
    T sq = 0;
    for (int i = n - nnew; i < n; ++i) {
        sum += x[i];
        sq += T{x[i]} * T{x[i]};
    }
    T edge = 0;
    for (int i = std::max(n - nnew, 1); i < n; ++i) {
        const T step = T{x[i]} - T{x[i - 1]};
        edge += step * step;
    }
    s = tlevelsums{sum, sq, edge};
}

// Samples of 8 bits, as a card's are, keep the sums in 32 bits (at most cpitch_maxwindow
// squares of a step of 256, 2^28): the same numbers in vectors twice as wide.
[[gnu::always_inline]] inline void levelsums_body(const int16_t* x, int n, int nnew, tlevelsums& s) {
    int lo = 0;
    int hi = 0;
    for (int i = std::max(n - nnew - 1, 0); i < n; ++i) {
        lo = std::min(lo, int{x[i]});
        hi = std::max(hi, int{x[i]});
    }
    if (n <= cpitch_maxwindow && lo >= -128 && hi <= 128)
        levelsums_in<int32_t>(x, n, nnew, s);
    else
        levelsums_in<int64_t>(x, n, nnew, s);
}

[[gnu::always_inline]] inline void signedrun_body(const uint8_t* run, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(int{run[i]} - 128);
}

}  // namespace

namespace fast {
void halve(const int16_t* x, int n, int len, float* out) { halve_body(x, n, len, out); }
double difference(const float* x, int w, int nl, double* out) { return difference_body<0>(x, w, nl, out); }
void finedifference(const int16_t* v, double* out) { finedifference_body(v, out); }
int dips(const double* v, int lo, int hi, tvertex* at) { return dips_body(v, lo, hi, at); }
void levelsums(const int16_t* x, int n, int nnew, tlevelsums& s) { levelsums_body(x, n, nnew, s); }
void signedrun(const uint8_t* run, int16_t* out, int n) { signedrun_body(run, out, n); }
}  // namespace fast

#ifdef MIRELATH_WIDE_KERNELS
// The vector sets' kernels, each compiled for its instructions (target) and vector width.
#define MIRELATH_VECTOR_KERNELS(target, width)                                                                 \
    target void halve(const int16_t* x, int n, int len, float* out) { halve_body(x, n, len, out); }            \
    target double difference(const float* x, int w, int nl, double* out) {                                     \
        return difference_body<width>(x, w, nl, out);                                                          \
    }                                                                                                          \
    target void finedifference(const int16_t* v, double* out) { finedifference_body(v, out); }                 \
    target int dips(const double* v, int lo, int hi, tvertex* at) { return dips_body(v, lo, hi, at); }         \
    target void levelsums(const int16_t* x, int n, int nnew, tlevelsums& s) { levelsums_body(x, n, nnew, s); } \
    target void signedrun(const uint8_t* run, int16_t* out, int n) { signedrun_body(run, out, n); }
namespace wide {
MIRELATH_VECTOR_KERNELS(__attribute__((target("avx2"))), 8)
}  // namespace wide
namespace widest {
MIRELATH_VECTOR_KERNELS(MIRELATH_WIDEST_TARGET, 16)
}  // namespace widest
#undef MIRELATH_VECTOR_KERNELS
#endif
