// The pitch analysis' stages as their methods read, one plain loop each: the reference that
// the fast kernels (pitchfast.cpp) are held equal to, bit for bit.
//
// The difference function and its cumulative mean normalisation are those of YIN: A. de
// Cheveigné and H. Kawahara, "YIN, a fundamental frequency estimator for speech and music",
// J. Acoust. Soc. Am. 111(4), 2002, steps 2 and 3. It is taken as
//     d(t) = r(0) + e(t) - 2 r(t),   r(t) = sum over j < w of x[j] x[j + t],
// e(t) the energy of the window t later (their equation 7), each product and sum in the order
// of j, so that any kernel summing in that order gives the same bits.
#include <algorithm>
#include <cstdint>

#include "analysis/kernels.h"

namespace {

float product(const float* x, int w, int t) {
    float r = 0.0f;
    for (int j = 0; j < w; ++j) r += x[j] * x[j + t];
    return r;
}

// d[1 .. last] over its mean up to each lag, into out; out[0] is 1.
void normalise(const double* d, double* out, int last) {
    out[0] = 1.0;
    double sum = 0.0;
    for (int t = 1; t <= last; ++t) {
        sum += d[t];
        out[t] = sum > 0.0 ? d[t] * static_cast<double>(t) / sum : 1.0;
    }
}

double diff[cpitch_maxwindow];
double dfine[cfineread + 1];

}  // namespace

namespace reference {

// A low-pass of chalf taps (a Hann-windowed sinc) at every second sample: the rate halved
// without the band above its new half folding into the band below.
void halve(const int16_t* x, int n, int len, float* out) {
    for (int i = 0; i < len; ++i) {
        float acc = 0.0f;
        for (int k = 0; k < chalf; ++k) acc += halffir[k] * static_cast<float>(held8(x[n - 1 - 2 * i - k]));
        out[i] = acc;
    }
}

double difference(const float* x, int w, int nl, double* out) {
    const double r0 = product(x, w, 0);
    double e = r0;
    for (int t = 0; t < nl; ++t) {
        diff[t] = std::max(0.0, r0 + e - 2.0 * product(x, w, t));
        const double later = x[t + w];
        const double earlier = x[t];
        e += later * later - earlier * earlier;
    }
    normalise(diff, out, nl - 1);
    return r0;
}

// Between whole lags the window's copy is delayed by an interpolator of ctaps taps for each
// quarter-sample phase. Its products with the window are then the interpolator applied to the
// whole-lag products r(m), and the copy's energy the interpolator applied to the whole-lag
// energies. The samples are whole numbers of 8 bits: those sums are exact in integers, in any
// order, and in a float (at most 256 squares of 128, 2^22).
void finedifference(const int16_t* x, double* out) {
    int16_t v[cshortneed];
    for (int i = 0; i < cshortneed; ++i) v[i] = held8(x[i]);
    constexpr int nlag = cfineread / csteps + ctaps;  // whole lags -cdelay .. nlag - cdelay - 1
    float r[nlag];
    float e[nlag];
    for (int m = 0; m < nlag; ++m) {
        int32_t rm = 0;
        int32_t em = 0;
        for (int j = 0; j < cwfine; ++j) {
            rm += int32_t{v[cdelay + j]} * v[m + j];
            em += int32_t{v[m + j]} * v[m + j];
        }
        r[m] = static_cast<float>(rm);
        e[m] = static_cast<float>(em);
    }
    const double r0 = r[cdelay];
    for (int q = 0; q <= cfineread; ++q) {
        const int t = q / csteps;
        const float* h = phasefir[q % csteps];
        float rq = 0.0f;
        float eq = 0.0f;
        for (int k = 0; k < ctaps; ++k) {
            rq += h[k] * r[t + k];
            eq += h[k] * e[t + k];
        }
        dfine[q] = std::max(0.0, r0 + eq - 2.0 * rq);
    }
    normalise(dfine, out, cfineread);
}

// The local minima of the normalised difference, each refined to its parabola's vertex (YIN's
// step 5).
int dips(const double* v, int lo, int hi, tvertex* at) {
    int n = 0;
    for (int t = lo; t < hi; ++t)
        if (v[t] <= v[t - 1] && v[t] < v[t + 1]) at[n++] = parabola(v, t);
    return n;
}

// Whole-number sums in 64 bits: exact for any samples.
void levelsums(const int16_t* x, int n, int nnew, tlevelsums& s) {
    s = {};
    for (int i = n - nnew; i < n; ++i) {
        s.sum += x[i];
        s.sq += int64_t{x[i]} * x[i];
    }
    for (int i = std::max(n - nnew, 1); i < n; ++i) {
        const int64_t step = int64_t{x[i]} - x[i - 1];
        s.edge += step * step;
    }
}

void signedrun(const uint8_t* run, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(int{run[i]} - 128);
}

}  // namespace reference
