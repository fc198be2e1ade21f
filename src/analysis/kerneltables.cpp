// The filters and windows both kinds of kernel read, made once, and the magnitudes'
// compression both apply.
#include <cmath>

#include "analysis/kernels.h"

// Aligned as the fast kernels' vectors are.
alignas(32) float phasefir[csteps][ctaps];
alignas(32) float halffir[chalf];
alignas(32) float hanneven[chalfn];
alignas(32) float hannodd[chalfn];
alignas(32) float twr[chalfn];
alignas(32) float twi[chalfn];
alignas(32) float rotr[cspecbins];
alignas(32) float roti[cspecbins];

namespace {

constexpr double pi = 3.141592653589793;

// The limit at 0 is given outright, as the quotient would be 0/0 there.
double sinc(double t) { return t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t); }

}  // namespace

void kernel_tables_make() {
    for (int p = 0; p < csteps; ++p) {
        const double frac = static_cast<double>(p) / csteps;
        double h[ctaps];
        double sum = 0.0;
        for (int k = 0; k < ctaps; ++k) {
            // At phase 0, tap cdelay has t = 0 and the others whole numbers, where sinc vanishes
            // but for rounding: the sample passes unchanged. At phase 2, taps 7 and 8 lie at -0.5
            // and 0.5 and weigh the same.
            const double t = (k - cdelay) - frac;
            h[k] = sinc(t) * sinc(t / (ctaps / 2.0));  // Lanczos
            sum += h[k];
        }
        // Dividing by the sum gives every phase a gain of one for a constant input, so levels
        // agree between quarter-sample lags.
        for (int k = 0; k < ctaps; ++k) phasefir[p][k] = static_cast<float>(h[k] / sum);
    }
    // Low-pass at 0.22 of the full rate (3.5 kHz at the defaults), Hann-windowed.
    double h[chalf];
    double sum = 0.0;
    for (int k = 0; k < chalf; ++k) {
        const double t = k - (chalf - 1) / 2.0;
        // t runs from -7 to 7; dividing by chalf + 1 = 16 puts the window's zeros at -8 and 8, so
        // the end taps keep some weight.
        const double hann = 0.5 + 0.5 * std::cos(2.0 * pi * t / (chalf + 1));
        h[k] = 0.44 * sinc(0.44 * t) * hann;
        sum += h[k];
    }
    for (int k = 0; k < chalf; ++k) halffir[k] = static_cast<float>(h[k] / sum);

    for (int p = 0; p < chalfn; ++p) {
        hanneven[p] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (2 * p) / cspecn));
        hannodd[p] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (2 * p + 1) / cspecn));
    }
    // Stage len fills entries len / 2 to len - 1: length 2 takes entry 1, length 4 entries 2 and
    // 3, length 8 entries 4 to 7. Stages never overlap, and entry 0 stays unused.
    for (int len = 2; len <= chalfn; len <<= 1)
        for (int k = 0; k < len / 2; ++k) {
            twr[len / 2 + k] = static_cast<float>(std::cos(2.0 * pi * k / len));
            twi[len / 2 + k] = static_cast<float>(-std::sin(2.0 * pi * k / len));
        }
    for (int k = 0; k < cspecbins; ++k) {
        rotr[k] = static_cast<float>(std::cos(2.0 * pi * k / cspecn));
        roti[k] = static_cast<float>(-std::sin(2.0 * pi * k / cspecn));
    }
}

float compress(float p, int comp) {
    const float m = std::sqrt(p);
    if (comp == 1) return std::sqrt(m);
    // Adding one inside the logarithm keeps silence at 0 instead of minus infinity; m = 100 gives
    // ln 2, about 0.69.
    if (comp == 2) return std::log1p(m * 0.01f);
    return m;
}
