// The novelty spectrum's magnitudes as the method reads: the reference that the fast kernel
// (noveltyfast.cpp) is held equal to, bit for bit.
//
// The transform is the radix-2 decimation in time of J. W. Cooley and J. W. Tukey, "An
// algorithm for the machine calculation of complex Fourier series", Math. Comp. 19, 1965:
// the points in bit-reversed order, then stages of length 2, 4, ... chalfn, each pairing the
// points half its length apart through one butterfly. The real window of cspecn samples is
// transformed as a complex one of chalfn points (the even samples its real parts, the odd ones
// its imaginary parts), and each bin k is recovered from the packed bins k and chalfn - k:
//     E = (Z[k] + conj Z[chalfn - k]) / 2,   O = (Z[k] - conj Z[chalfn - k]) / 2i,
//     X[k] = E + exp(-2 pi i k / cspecn) O.
#include <cstdint>

#include "analysis/kernels.h"

namespace {

constexpr int cbits = 9;  // chalfn = 2^cbits
static_assert(chalfn == 1 << cbits);

int reversed(int i) {
    int r = 0;
    for (int b = 0; b < cbits; ++b) r |= ((i >> b) & 1) << (cbits - 1 - b);
    return r;
}

}  // namespace

namespace reference {

void magnitudes(const int16_t* x, int comp, float* mag) {
    float re[chalfn + 1];
    float im[chalfn + 1];
    for (int p = 0; p < chalfn; ++p) {
        re[reversed(p)] = hanneven[p] * static_cast<float>(x[2 * p]);
        im[reversed(p)] = hannodd[p] * static_cast<float>(x[2 * p + 1]);
    }
    for (int len = 2; len <= chalfn; len *= 2) {
        const int h = len / 2;
        for (int first = 0; first < chalfn; first += len)
            for (int k = 0; k < h; ++k) {
                const int a = first + k;
                const int b = a + h;
                const float wr = twr[h + k];
                const float wi = twi[h + k];
                const float tr = re[b] * wr - im[b] * wi;
                const float ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] = re[a] + tr;
                im[a] = im[a] + ti;
            }
    }
    re[chalfn] = re[0];
    im[chalfn] = im[0];
    for (int k = 0; k < cspecbins; ++k) {
        const float er = 0.5f * (re[k] + re[chalfn - k]);
        const float ei = 0.5f * (im[k] - im[chalfn - k]);
        const float orr = 0.5f * (im[k] + im[chalfn - k]);
        const float oi = -0.5f * (re[k] - re[chalfn - k]);
        const float xr = er + rotr[k] * orr - roti[k] * oi;
        const float xi = ei + rotr[k] * oi + roti[k] * orr;
        mag[k] = compress(xr * xr + xi * xi, comp);
    }
}

}  // namespace reference
