#include "analysis/novelty.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

int pitch_novlag = 3;
int pitch_novcomp = 1;

namespace {

constexpr double pi = 3.141592653589793;

// ---- the novelty spectrum ----
// A short-time magnitude spectrum of the newest cspecn samples (Hann), by a real transform of
// cspecn points done as a complex one of half the length; the bins up to cspecbins are kept for
// the last cspechist blocks, and the newest compared with the one pitch_novlag blocks before.
constexpr int cspecn = cpitch_spectrum;
constexpr int chalfn = cspecn / 2;
constexpr int cspecbins = 256;
constexpr int cspechist = 8;
float hannwin[cspecn];
float twr[chalfn];  // each stage's twiddles in a row: stage of length len from len / 2
float twi[chalfn];
float rotr[chalfn];
float roti[chalfn];
int16_t bitrev[chalfn];
bool specready = false;
float spechist[cspechist][cspecbins];
int spechead = 0;
int specheld = 0;
float novelty[cspecbins];

void makespec() {
    for (int i = 0; i < cspecn; ++i) hannwin[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * i / cspecn));
    for (int len = 2; len <= chalfn; len <<= 1)
        for (int k = 0; k < len / 2; ++k) {
            twr[len / 2 + k] = static_cast<float>(std::cos(2.0 * pi * k / len));
            twi[len / 2 + k] = static_cast<float>(-std::sin(2.0 * pi * k / len));
        }
    for (int k = 0; k < chalfn; ++k) {
        rotr[k] = static_cast<float>(std::cos(2.0 * pi * k / cspecn));
        roti[k] = static_cast<float>(-std::sin(2.0 * pi * k / cspecn));
    }
    int bits = 0;
    while ((1 << bits) < chalfn) ++bits;
    for (int i = 0; i < chalfn; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        bitrev[i] = static_cast<int16_t>(r);
    }
    specready = true;
}

// Of a squared magnitude.
float compress(float p) {
    const float m = std::sqrt(p);
    if (pitch_novcomp == 1) return std::sqrt(m);
    if (pitch_novcomp == 2) return std::log1p(m * 0.01f);
    return m;
}

// The magnitudes of bins 0 .. cspecbins - 1 of x[0 .. cspecn - 1]. The butterflies of a stage
// run along contiguous twiddles, a vector's worth at a time where the processor has them.
[[gnu::always_inline]] inline void magnitudes_body(const int16_t* x, float* mag) {
    float re[chalfn];
    float im[chalfn];
    for (int i = 0; i < chalfn; i += 2) {
        // The first stage's twiddle is 1.
        const int j0 = bitrev[i];
        const int j1 = bitrev[i + 1];
        const float ar = hannwin[2 * j0] * x[2 * j0];
        const float ai = hannwin[2 * j0 + 1] * x[2 * j0 + 1];
        const float br = hannwin[2 * j1] * x[2 * j1];
        const float bi = hannwin[2 * j1 + 1] * x[2 * j1 + 1];
        re[i] = ar + br;
        im[i] = ai + bi;
        re[i + 1] = ar - br;
        im[i + 1] = ai - bi;
    }
    for (int len = 4; len <= chalfn; len <<= 1) {
        const int half = len >> 1;
        const float* wr = twr + half;
        const float* wi = twi + half;
        for (int s = 0; s < chalfn; s += len) {
            // The two halves of a group never overlap.
            float* __restrict ra = re + s;
            float* __restrict ia = im + s;
            float* __restrict rb = re + s + half;
            float* __restrict ib = im + s + half;
            for (int k = 0; k < half; ++k) {
                const float tr = rb[k] * wr[k] - ib[k] * wi[k];
                const float ti = rb[k] * wi[k] + ib[k] * wr[k];
                rb[k] = ra[k] - tr;
                ib[k] = ia[k] - ti;
                ra[k] += tr;
                ia[k] += ti;
            }
        }
    }
    for (int k = 0; k < cspecbins; ++k) {
        const int m = (chalfn - k) & (chalfn - 1);
        // Even and odd samples' transforms from the packed one.
        const float er = 0.5f * (re[k] + re[m]);
        const float ei = 0.5f * (im[k] - im[m]);
        const float orr = 0.5f * (im[k] + im[m]);
        const float oi = -0.5f * (re[k] - re[m]);
        const float xr = er + rotr[k] * orr - roti[k] * oi;
        const float xi = ei + rotr[k] * oi + roti[k] * orr;
        mag[k] = xr * xr + xi * xi;
    }
    // Compressed: the square root of the magnitude, or its logarithm (this file is built without
    // errno from the square root, which a squared magnitude never needs, so the loop runs in
    // vectors).
    if (pitch_novcomp == 1)
        for (int k = 0; k < cspecbins; ++k) mag[k] = std::sqrt(std::sqrt(mag[k]));
    else
        for (int k = 0; k < cspecbins; ++k) mag[k] = compress(mag[k]);
}

void magnitudes_narrow(const int16_t* x, float* mag) { magnitudes_body(x, mag); }
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void magnitudes_wide(const int16_t* x, float* mag) { magnitudes_body(x, mag); }
void magnitudes(const int16_t* x, float* mag) {
    static const bool wide = __builtin_cpu_supports("avx2");
    wide ? magnitudes_wide(x, mag) : magnitudes_narrow(x, mag);
}
#else
void magnitudes(const int16_t* x, float* mag) { magnitudes_narrow(x, mag); }
#endif


}  // namespace

// The newest spectrum into the history (silence when x is null), and the novelty against the
// one pitch_novlag blocks before, the older one's bins widened by one either way (a vibrato's
// or a slide's move is no new sound).
void novelty_block(const int16_t* x, int n, double rate, tpitch& est) {
    if (pitch_novlag <= 0 || pitch_novlag >= cspechist) return;
    if (!specready) makespec();
    float* cur = spechist[spechead];
    if (x && n >= cspecn) {
        magnitudes(x + (n - cspecn), cur);
    } else {
        for (int k = 0; k < cspecbins; ++k) cur[k] = 0.0f;
    }
    const float* old = specheld >= pitch_novlag ? spechist[(spechead - pitch_novlag + cspechist) % cspechist] : nullptr;
    spechead = (spechead + 1) % cspechist;
    specheld = std::min(specheld + 1, cspechist);
    for (int k = 0; k < cspecbins; ++k) {
        float o = 0.0f;
        if (old) {
            o = old[k];
            if (k > 0) o = std::max(o, old[k - 1]);
            if (k + 1 < cspecbins) o = std::max(o, old[k + 1]);
        }
        novelty[k] = std::max(0.0f, cur[k] - o);
    }
    est.novelty = novelty;
    est.novelty_bins = cspecbins;
    est.novelty_hz = rate / cspecn;
}

void pitch_novelty_reset() {
    spechead = 0;
    specheld = 0;
}
