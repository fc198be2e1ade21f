// The card's anti-aliasing filter as the converter hears it: a fourth-order Butterworth low-pass
// (two second-order sections, bilinear transform with the cut-off pre-warped), run at the sample
// clock's rate on the signal the input delivers. The input arrives band-limited to half that
// rate already (the host resamples it to the clock), so a cut-off at or above half the rate has
// nothing left to remove and the filter passes every sample unchanged.
#pragma once

namespace pc {

class lowpass {
  public:
    // Designs for `cutoff_hz` (-3 dB) at `rate_hz`; a cut-off of 0 or less, or at or above half
    // the rate, makes the filter transparent. Forgets the signal it held.
    void design(double cutoff_hz, double rate_hz);
    bool transparent() const { return transparent_; }
    void clear();  // forgets the signal, keeps the design
    double step(double x);

  private:
    struct section {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;  // transposed direct form II state
    };
    section s_[2];
    bool transparent_ = true;
};

}  // namespace pc
