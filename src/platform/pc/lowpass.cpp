/*
 * Runs a signal, one sample at a time, through two second-order sections in series. design works
 * out the coefficients and clears the state; step then carries that state from sample to sample.
 */
#include "platform/pc/lowpass.h"

#include <cmath>
#include <numbers>

namespace pc {

void lowpass::design(double cutoff_hz, double rate_hz) {
    // Written as a negated test so that a NaN argument also makes the filter transparent.
    transparent_ = !(cutoff_hz > 0.0 && rate_hz > 0.0 && cutoff_hz < rate_hz / 2);
    if (transparent_) return;
    // The poles of a fourth-order Butterworth sit in two pairs, with these Q.
    const double q[2] = {1.0 / (2.0 * std::cos(std::numbers::pi / 8)),
                         1.0 / (2.0 * std::cos(3.0 * std::numbers::pi / 8))};
    const double k = std::tan(std::numbers::pi * cutoff_hz / rate_hz);
    for (int i = 0; i < 2; ++i) {
        section& s = s_[i];
        const double norm = 1.0 / (1.0 + k / q[i] + k * k);
        s.b0 = k * k * norm;
        s.b1 = 2.0 * s.b0;
        s.b2 = s.b0;
        s.a1 = 2.0 * (k * k - 1.0) * norm;
        s.a2 = (1.0 - k / q[i] + k * k) * norm;
    }
    clear();
}

void lowpass::clear() {
    for (section& s : s_) s.z1 = s.z2 = 0.0;
}

double lowpass::step(double x) {
    if (transparent_) return x;
    for (section& s : s_) {
        const double y = s.b0 * x + s.z1;
        // z1 takes in the old z2, so it must be updated before z2 is.
        s.z1 = s.b1 * x - s.a1 * y + s.z2;
        s.z2 = s.b2 * x - s.a2 * y;
        x = y;
    }
    return x;
}

}  // namespace pc
