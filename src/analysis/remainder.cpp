#include "analysis/remainder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/pitch.h"

namespace {

int16_t kept[cpitch_maxwindow];
int nkept = 0;
double keptrate = 0.0;

// A period is refined within this share of the one given: a vibrato's reach and more.
constexpr double creach = 0.03;
// ... in steps of this many samples.
constexpr double cstep = 0.25;
// A period counts where the normalised difference dips under this, as the estimate's does.
constexpr double cthreshold = 0.2;

// x at the fractional sample `at` of the kept window (linear between samples).
double at(double pos) {
    const int i = static_cast<int>(std::floor(pos));
    const double f = pos - i;
    return kept[i] * (1.0 - f) + kept[i + 1] * f;
}

// The energy of the newest w samples less the samples `lag` before them.
double cancelled(int w, double lag) {
    double e = 0.0;
    for (int i = 0; i < w; ++i) {
        const int t = nkept - 1 - i;
        const double v = kept[t] - at(t - lag);
        e += v * v;
    }
    return e;
}

double rest[cpitch_maxwindow];  // the remainder, newest first
double cmnd[cpitch_maxwindow];  // its normalised difference, by lag

}  // namespace

void remainder_keep(const int16_t* x, int n, double rate) {
    if (!x || n <= 0 || n > cpitch_maxwindow || !(rate > 0.0)) {
        nkept = 0;
        return;
    }
    std::memcpy(kept, x, static_cast<size_t>(n) * sizeof *x);
    nkept = n;
    keptrate = rate;
}

void pitch_remainder(double hz, tremainder& out) {
    out = tremainder{};
    if (nkept == 0 || !(hz > 0.0)) return;
    const double rate = keptrate;
    const int w = static_cast<int>(std::lround(cremainder_ms * rate / 1000.0));
    const int taumax = static_cast<int>(std::ceil(rate / cpitch_lowest));
    const int taumin = std::max(2, static_cast<int>(rate / crest_highest));
    const double period = rate / hz;
    const int len = w + taumax + 1;  // the remainder's samples the difference reads
    if (w < 8 || nkept < len + static_cast<int>(period * (1.0 + creach)) + 3) return;

    // The period that cancels best.
    double best = period, least = -1.0;
    for (double lag = period * (1.0 - creach); lag <= period * (1.0 + creach); lag += cstep) {
        const double e = cancelled(w, lag);
        if (least < 0.0 || e < least) {
            least = e;
            best = lag;
        }
    }
    double whole = 0.0, mean = 0.0;
    for (int i = 0; i < w; ++i) mean += kept[nkept - 1 - i];
    mean /= w;
    for (int i = 0; i < w; ++i) {
        const double v = kept[nkept - 1 - i] - mean;
        whole += v * v;
    }
    for (int i = 0; i < len; ++i) {
        const int t = nkept - 1 - i;
        rest[i] = kept[t] - at(t - best);
    }
    double own = 0.0;
    for (int i = 0; i < w; ++i) own += rest[i] * rest[i];
    if (!(whole > 0.0) || !(own > 0.0)) return;
    out.level_db = 10.0 * std::log10(own / whole);

    // Its period: the difference function normalised by its cumulative mean (YIN), the first
    // dip under the threshold, else the deepest, refined by a parabola.
    double sum = 0.0;
    cmnd[0] = 1.0;
    for (int tau = 1; tau <= taumax; ++tau) {
        double d = 0.0;
        for (int i = 0; i < w; ++i) {
            const double v = rest[i] - rest[i + tau];
            d += v * v;
        }
        sum += d;
        cmnd[tau] = sum > 0.0 ? d * tau / sum : 1.0;
    }
    int pick = -1;
    int deepest = taumin;
    for (int tau = taumin; tau < taumax; ++tau) {
        if (cmnd[tau] < cmnd[deepest]) deepest = tau;
        if (cmnd[tau] < cthreshold && cmnd[tau] <= cmnd[tau - 1] && cmnd[tau] <= cmnd[tau + 1]) {
            pick = tau;
            break;
        }
    }
    if (pick < 0) pick = deepest;
    double lag = pick;
    if (pick > 1 && pick < taumax) {
        const double a = cmnd[pick - 1], b = cmnd[pick], c = cmnd[pick + 1];
        const double den = a - 2.0 * b + c;
        if (den > 0.0) lag += std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    }
    out.f0 = rate / lag;
    out.depth = cmnd[pick];
}
