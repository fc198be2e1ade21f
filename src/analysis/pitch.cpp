#include "analysis/pitch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

double pitch_gate_db = -42.0;
double pitch_threshold = 0.15;
double pitch_voicing = 0.35;

namespace {

// The shortest period sought, in samples: two samples are the highest tone a rate can hold.
constexpr int ctaumin = 2;

// 8-bit samples: a product is at most 2^14 and a window holds at most cpitch_maxwindow of them,
// so every sum fits 32 bits and the difference function is exact.
int16_t win[cpitch_maxwindow];
int32_t acf[cpitch_maxwindow];      // acf[tau]: the window's products with itself tau later
int32_t diff[cpitch_maxwindow];     // the difference function d(tau)
double cmnd[cpitch_maxwindow];      // d(tau) over its running mean up to tau

// Short periods (high notes) fall between samples: a lag of whole samples misses them by up to
// half a sample, a large part of a period of four, and the dip there is too shallow to pass.
// Up to cshortlag samples the difference function is also taken in quarter samples, on the
// newest samples only (a high note has many periods in them), the signal delayed by a
// windowed-sinc interpolator.
constexpr int cshortlag = 20;
constexpr int csteps = 4;                  // quarter samples
constexpr int ctaps = 8;                   // interpolator taps, centred between taps 3 and 4
constexpr int cfine = (cshortlag + 2) * csteps + 1;
double phasefir[csteps][ctaps];
double fine[cfine];                        // cmnd at lag i / csteps
float delayed[csteps][cpitch_maxwindow];   // the window delayed by p / csteps samples
bool firready = false;

void makefir() {
    constexpr double pi = 3.141592653589793;
    for (int p = 0; p < csteps; ++p) {
        const double frac = static_cast<double>(p) / csteps;
        double sum = 0.0;
        for (int k = 0; k < ctaps; ++k) {
            // tap k reads sample j + k - 3; the delayed value is x(j + frac)
            const double t = (k - 3) - frac;
            const double sinc = t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
            const double a = ctaps / 2.0;
            const double lanczos = std::fabs(t) < a ? (t == 0.0 ? 1.0 : std::sin(pi * t / a) / (pi * t / a)) : 0.0;
            phasefir[p][k] = sinc * lanczos;
            sum += phasefir[p][k];
        }
        for (int k = 0; k < ctaps; ++k) phasefir[p][k] /= sum;
    }
    firready = true;
}

int taumax_for(double rate) { return static_cast<int>(std::ceil(rate / cpitch_lowest)); }

void unvoiced(tpitch& est) {
    est.voiced = false;
    est.f0 = 0.0;
    est.confidence = 0.0;
}

// Where the lag's minimum lies between samples: the vertex of the parabola through three.
double refine(int tau, int taumax) {
    if (tau <= 1 || tau >= taumax) return tau;
    const double a = cmnd[tau - 1];
    const double b = cmnd[tau];
    const double c = cmnd[tau + 1];
    const double den = a - 2.0 * b + c;
    if (!(den > 0.0)) return tau;
    const double shift = 0.5 * (a - c) / den;
    return tau + std::clamp(shift, -0.5, 0.5);
}

double refinefine(int q) {
    const double a = fine[q - 1];
    const double b = fine[q];
    const double c = fine[q + 1];
    const double den = a - 2.0 * b + c;
    if (!(den > 0.0)) return q;
    return q + std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
}

}  // namespace

int16_t pitch_window_needed(double rate) {
    if (!(rate > 0.0)) return 0;
    return static_cast<int16_t>(std::min(3 * taumax_for(rate) + 2, cpitch_maxwindow));
}

double pitch_level_db(const int16_t* x, int n) {
    if (n <= 0) return -200.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i];
    const double mean = sum / n;
    double sq = 0.0;
    for (int i = 0; i < n; ++i) sq += (x[i] - mean) * (x[i] - mean);
    const double rms = std::sqrt(sq / n);
    // A full-scale sine of an 8-bit card has an RMS of 128 / sqrt 2.
    constexpr double fullscale = 90.50966799187809;
    if (!(rms > 1.0E-10 * fullscale)) return -200.0;
    return 20.0 * std::log10(rms / fullscale);
}

tpitchstatus pitch_estimate(const int16_t* x, int n, int nnew, double rate, tpitch& est) {
    unvoiced(est);
    est.level_db = -200.0;
    if (!(rate > 0.0) || !std::isfinite(rate)) return pitch_badrate;
    const int taumax = taumax_for(rate);
    if (n > cpitch_maxwindow || n < pitch_window_needed(rate) || taumax + 2 > cpitch_maxwindow)
        return pitch_badwindow;
    nnew = std::clamp(nnew, 1, n);
    est.level_db = pitch_level_db(x + (n - nnew), nnew);

    // The integration window: two of the longest periods, the newest samples that leave room
    // for every lag after it.
    const int w = std::min(2 * taumax, n - taumax - 2);
    const int start = n - (w + taumax + 2);
    const int len = w + taumax + 2;
    for (int i = 0; i < len; ++i) win[i] = static_cast<int16_t>(std::clamp<int>(x[start + i], -128, 127));

    for (int tau = 0; tau <= taumax + 1; ++tau) {
        int32_t s = 0;
        const int16_t* a = win;
        const int16_t* b = win + tau;
        for (int j = 0; j < w; ++j) s += static_cast<int32_t>(a[j]) * static_cast<int32_t>(b[j]);
        acf[tau] = s;
    }
    // d(tau) = energy of the window + energy of the window tau later - 2 acf(tau); the later
    // window's energy slides along with tau.
    const int32_t e0 = acf[0];
    int32_t etau = e0;
    for (int tau = 0; tau <= taumax + 1; ++tau) {
        diff[tau] = e0 + etau - 2 * acf[tau];
        const int32_t out = win[tau];
        const int32_t in = win[tau + w];
        etau += in * in - out * out;
    }
    if (e0 == 0) return pitch_ok;  // digital silence repeats at every lag and is no note

    cmnd[0] = 1.0;
    double running = 0.0;
    for (int tau = 1; tau <= taumax + 1; ++tau) {
        running += diff[tau];
        cmnd[tau] = running > 0.0 ? diff[tau] * static_cast<double>(tau) / running : 1.0;
    }

    // The same on the quarter-sample grid, for the short lags.
    if (!firready) makefir();
    const int ws = std::min(256, n - (cshortlag + 3) - ctaps);
    const int s0 = n - ws - (cshortlag + 3) - ctaps;  // first sample the interpolator reads
    const int nd = ws + cshortlag + 3;                // delayed samples needed
    for (int p = 0; p < csteps; ++p) {
        const double* h = phasefir[p];
        for (int i = 0; i < nd; ++i) {
            const int16_t* xi = x + s0 + i;
            double v = 0.0;
            for (int k = 0; k < ctaps; ++k) v += h[k] * std::clamp<int>(xi[k], -128, 127);
            delayed[p][i] = static_cast<float>(v);
        }
    }
    // delayed[p][i] is x(s0 + i + 3 + p / csteps); the reference samples are the undelayed ones.
    const float* ref = delayed[0];
    double fsum = 0.0;
    fine[0] = 1.0;
    for (int q = 1; q < cfine; ++q) {
        const int whole = q / csteps;
        const float* b = delayed[q % csteps] + whole;
        float d = 0.0f;
        for (int j = 0; j < ws; ++j) {
            const float e = ref[j] - b[j];
            d += e * e;
        }
        fsum += d;
        fine[q] = fsum > 0.0 ? d * static_cast<double>(q) / fsum : 1.0;
    }

    // The first dip under the threshold, followed to its bottom: the shortest period that
    // repeats well, so the octave below (which repeats as well) is never taken for it.
    double period = 0.0;
    double depth = 1.0;
    const int qmax = cshortlag * csteps;
    for (int q = ctaumin * csteps; q <= qmax; ++q) {
        if (fine[q] < pitch_threshold) {
            while (q + 1 < cfine - 1 && fine[q + 1] < fine[q]) ++q;
            if (q <= qmax) {
                period = refinefine(q) / csteps;
                depth = fine[q];
            }
            break;
        }
    }
    if (period == 0.0) {
        for (int t = cshortlag; t <= taumax; ++t) {
            if (cmnd[t] < pitch_threshold) {
                while (t + 1 <= taumax && cmnd[t + 1] < cmnd[t]) ++t;
                if (t < taumax) {
                    period = refine(t, taumax);
                    depth = cmnd[t];
                }
                break;
            }
        }
    }
    if (period == 0.0) {
        // Nothing under the threshold: the deepest true dip of either grid, which may still
        // pass as voiced. A dip at the end of a range has its bottom beyond it.
        for (int q = ctaumin * csteps; q <= qmax; ++q) {
            if (fine[q] < depth && fine[q] <= fine[q - 1] && fine[q] <= fine[q + 1]) {
                depth = fine[q];
                period = refinefine(q) / csteps;
            }
        }
        for (int t = cshortlag + 1; t < taumax; ++t) {
            if (cmnd[t] < depth && cmnd[t] <= cmnd[t - 1] && cmnd[t] <= cmnd[t + 1]) {
                depth = cmnd[t];
                period = refine(t, taumax);
            }
        }
    }
    if (period == 0.0) return pitch_ok;

    est.f0 = rate / period;
    est.confidence = std::clamp(1.0 - depth, 0.0, 1.0);
    est.voiced = depth < pitch_voicing && est.level_db > pitch_gate_db;
    return pitch_ok;
}
