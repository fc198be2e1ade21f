// The novelty spectrum's magnitudes in vectors of eight floats: the same bits as the plain
// transform (noveltyref.cpp), by the same butterflies in another order.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/kernels.h"

namespace {

// The transform is radix 2 (its stages of length 2 to chalfn), computed in three passes of three
// stages each on vectors of clanes points. A point's place in the transform's order is the
// reverse of its index in the input, 9 bits: point p = 64 c + 8 v + l (column c, vector v,
// lane l) has place 64 rev3(l) + 8 rev3(v) + rev3(c). The first three stages pair places apart
// in their lowest bits (the columns), the next three in their middle ones (the vectors): whole
// vectors of the input as it lies, a twiddle for all their lanes. The last three pair points
// of one vector, which a transposition of each vector's columns turns into whole vectors too.
// Every butterfly is the plain radix-2 transform's (noveltyref.cpp), with its twiddle and its
// operations in their order, so the magnitudes are the same to the bit.
constexpr int clanes = 8;
constexpr int ccol = clanes * clanes;  // points a column apart
constexpr int cvecs = chalfn / clanes;
static_assert(chalfn == clanes * ccol);
using vfloat = float __attribute__((vector_size(clanes * sizeof(float))));
using vint = int32_t __attribute__((vector_size(clanes * sizeof(int32_t))));

// The three bits of i in reverse order.
constexpr int rev3(int i) { return ((i & 1) << 2) | (i & 2) | ((i & 4) >> 2); }

// The clanes floats from p on, as a vector.
[[gnu::always_inline]] inline void load(vfloat& v, const float* p) { std::memcpy(&v, p, sizeof v); }

// The twiddles of the pair (j, j + h) of three stages' stage of half length h (1, 2, 4): for
// each of the first six stages one for all lanes (step: places per vector of the eight, from
// offset), for the last three one a lane (step: vectors per vector of the eight). Vectors go
// by reference: passed by value they would depend on the processor's registers.
struct tbroadcast {
    int step;
    int offset;
    using type = float;
    void get(float& wr, float& wi, int h, int j) const {
        wr = twr[step * (h + j) + offset];
        wi = twi[step * (h + j) + offset];
    }
};
struct tperlane {
    int step;
    int offset;
    using type = vfloat;
    void get(vfloat& wr, vfloat& wi, int h, int j) const {
        load(wr, twr + clanes * (step * (h + j) + offset));
        load(wi, twi + clanes * (step * (h + j) + offset));
    }
};

// One butterfly: b turned by the twiddle, then a plus and minus it.
template <class W>
[[gnu::always_inline]] inline void butterfly(vfloat& ar, vfloat& ai, vfloat& br, vfloat& bi, const W& wr, const W& wi) {
    const vfloat tr = br * wr - bi * wi;
    const vfloat ti = br * wi + bi * wr;
    br = ar - tr;
    bi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// Three stages on eight vectors held in registers, of half lengths 1, 2 and 4 vectors: the
// pair (j, j + h) takes the twiddles at (h, j mod h). The very first stage's twiddle is 1, and
// it has none.
template <bool first, class At>
[[gnu::always_inline]] inline void threestages(vfloat* re, vfloat* im, const At& at) {
    const auto pair = [&](int j, int h) {
        typename At::type wr, wi;
        at.get(wr, wi, h, j % h);
        butterfly(re[j], im[j], re[j + h], im[j + h], wr, wi);
    };
    for (int j = 0; j < clanes; j += 2) {
        if constexpr (first) {
            const vfloat ar = re[j];
            const vfloat ai = im[j];
            re[j] = ar + re[j + 1];
            im[j] = ai + im[j + 1];
            re[j + 1] = ar - re[j + 1];
            im[j + 1] = ai - im[j + 1];
        } else {
            pair(j, 1);
        }
    }
    pair(0, 2);
    pair(1, 2);
    pair(4, 2);
    pair(5, 2);
    pair(0, 4);
    pair(1, 4);
    pair(2, 4);
    pair(3, 4);
}

// The eight vectors' lanes as eight vectors: lane l of vector k into lane k of vector l.
[[gnu::always_inline]] inline void transpose(vfloat* v) {
    const vfloat t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const vfloat t1 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const vfloat t2 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const vfloat t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const vfloat t4 = __builtin_shufflevector(v[4], v[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const vfloat t5 = __builtin_shufflevector(v[4], v[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const vfloat t6 = __builtin_shufflevector(v[6], v[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const vfloat t7 = __builtin_shufflevector(v[6], v[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const vfloat u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const vfloat u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const vfloat u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const vfloat u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const vfloat u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const vfloat u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const vfloat u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const vfloat u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    v[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    v[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    v[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    v[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    v[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    v[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    v[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    v[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The magnitudes of bins 0 .. cspecbins - 1 of x[0 .. cspecn - 1].
[[gnu::always_inline]] inline void magnitudes_body(const int16_t* x, int comp, float* mag) {
    vfloat wre[cvecs];  // between the passes: vector v's column c at clanes v + rev3(c)
    vfloat wim[cvecs];
    vfloat re[cvecs + 1];  // the transform in order of place (place 0 again at the end)
    vfloat im[cvecs + 1];
    // Stages 1 to 3 (lengths 2 to 8) on each vector's eight columns, windowed as they are read.
    for (int v = 0; v < clanes; ++v) {
        vfloat r[clanes];
        vfloat i[clanes];
        for (int k = 0; k < clanes; ++k) {
            const int p = ccol * rev3(k) + clanes * v;  // column rev3(k) at place k
            // A point's two samples read as one word in each lane: the even one, first in
            // memory, is the word's low half where the lowest byte comes first, its high half
            // where the highest does.
            vint s;
            std::memcpy(&s, x + 2 * p, sizeof s);
            const vint low = (s << 16) >> 16;
            const vint high = s >> 16;
            const vint even = std::endian::native == std::endian::little ? low : high;
            const vint odd = std::endian::native == std::endian::little ? high : low;
            vfloat wr;
            vfloat wi;
            load(wr, hanneven + p);
            load(wi, hannodd + p);
            r[k] = wr * __builtin_convertvector(even, vfloat);
            i[k] = wi * __builtin_convertvector(odd, vfloat);
        }
        threestages<true>(r, i, tbroadcast{1, 0});
        for (int k = 0; k < clanes; ++k) {
            wre[clanes * v + k] = r[k];
            wim[clanes * v + k] = i[k];
        }
    }
    // Stages 4 to 6 (lengths 16 to 64) on the eight vectors of each column.
    for (int k = 0; k < clanes; ++k) {
        vfloat r[clanes];
        vfloat i[clanes];
        for (int j = 0; j < clanes; ++j) {
            r[j] = wre[clanes * rev3(j) + k];
            i[j] = wim[clanes * rev3(j) + k];
        }
        threestages<false>(r, i, tbroadcast{clanes, k});
        for (int j = 0; j < clanes; ++j) {
            wre[clanes * rev3(j) + k] = r[j];
            wim[clanes * rev3(j) + k] = i[j];
        }
    }
    // Stages 7 to 9 (lengths 128 to 512) on each vector's lanes, its columns transposed into
    // vectors of places in order.
    for (int v = 0; v < clanes; ++v) {
        vfloat r[clanes];
        vfloat i[clanes];
        for (int k = 0; k < clanes; ++k) {
            r[k] = wre[clanes * v + k];
            i[k] = wim[clanes * v + k];
        }
        transpose(r);
        transpose(i);
        vfloat ro[clanes];  // in order of place
        vfloat io[clanes];
        for (int l = 0; l < clanes; ++l) {
            ro[rev3(l)] = r[l];
            io[rev3(l)] = i[l];
        }
        threestages<false>(ro, io, tperlane{clanes, rev3(v)});
        for (int j = 0; j < clanes; ++j) {
            re[clanes * j + rev3(v)] = ro[j];
            im[clanes * j + rev3(v)] = io[j];
        }
    }
    re[cvecs] = re[0];
    im[cvecs] = im[0];
    // Even and odd samples' transforms from the packed one: bin k from places k and chalfn - k,
    // those of a vector of bins in the vectors from chalfn - k back, reversed.
    for (int q = 0; q < cspecbins / clanes; ++q) {
        const vfloat rm = __builtin_shufflevector(re[cvecs - q], re[cvecs - q - 1], 0, 15, 14, 13, 12, 11, 10, 9);
        const vfloat imm = __builtin_shufflevector(im[cvecs - q], im[cvecs - q - 1], 0, 15, 14, 13, 12, 11, 10, 9);
        const vfloat er = 0.5f * (re[q] + rm);
        const vfloat ei = 0.5f * (im[q] - imm);
        const vfloat orr = 0.5f * (im[q] + imm);
        const vfloat oi = -0.5f * (re[q] - rm);
        vfloat wr;
        vfloat wi;
        load(wr, rotr + clanes * q);
        load(wi, roti + clanes * q);
        const vfloat xr = er + wr * orr - wi * oi;
        const vfloat xi = ei + wr * oi + wi * orr;
        const vfloat m = xr * xr + xi * xi;
        std::memcpy(mag + clanes * q, &m, sizeof m);
    }
    // Compressed: the square root of the magnitude, or its logarithm (this file is built without
    // errno from the square root, which a squared magnitude never needs, so the loop runs in
    // vectors).
    if (comp == 1)
        for (int k = 0; k < cspecbins; ++k) mag[k] = std::sqrt(std::sqrt(mag[k]));
    else
        for (int k = 0; k < cspecbins; ++k) mag[k] = compress(mag[k], comp);
}

}  // namespace

namespace fast {
void magnitudes(const int16_t* x, int comp, float* mag) { magnitudes_body(x, comp, mag); }
}  // namespace fast
#ifdef MIRELATH_WIDE_KERNELS
namespace wide {
__attribute__((target("avx2"))) void magnitudes(const int16_t* x, int comp, float* mag) {
    magnitudes_body(x, comp, mag);
}
}  // namespace wide
namespace widest {
MIRELATH_WIDEST_TARGET void magnitudes(const int16_t* x, int comp, float* mag) { magnitudes_body(x, comp, mag); }
}  // namespace widest
#endif
