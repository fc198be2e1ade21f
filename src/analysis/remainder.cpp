#include "analysis/remainder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/pitch.h"

namespace {

int16_t kept[cpitch_maxwindow];
int nkept = 0;
double keptrate = 0.0;

// A period is refined within this share of the one given: a vibrato's reach and more ...
constexpr double creach = 0.03;
// ... to a quarter of a sample.
constexpr double cquarter = 0.25;
// A period counts where the normalised difference dips under this, as the estimate's does.
constexpr double cthreshold = 0.2;

// The kept window at the fractional sample `pos` (linear between samples).
double at(double pos) {
    const int i = static_cast<int>(std::floor(pos));
    const double f = pos - i;
    return kept[i] * (1.0 - f) + kept[i + 1] * f;
}

// The energy of the newest w samples less the samples `lag` before them (a whole lag reads the
// samples themselves).
double cancelled(int w, int lag) {
    double e = 0.0;
    for (int i = 0; i < w; ++i) {
        const int t = nkept - 1 - i;
        const double v = kept[t] - kept[t - lag];
        e += v * v;
    }
    return e;
}
double cancelled(int w, double lag) {
    const int whole = static_cast<int>(std::floor(lag));
    const double f = lag - whole;
    double e = 0.0;
    for (int i = 0; i < w; ++i) {
        const int t = nkept - 1 - i;
        const double v = kept[t] - (kept[t - whole - 1] * f + kept[t - whole] * (1.0 - f));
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

void pitch_remainder(double hz, double floor_db, tremainder& out) {
    out = tremainder{};
    if (nkept == 0 || !(hz > 0.0)) return;
    const double rate = keptrate;
    const int w = static_cast<int>(std::lround(cremainder_ms * rate / 1000.0));
    const int taumax = static_cast<int>(std::ceil(rate / cpitch_lowest));
    const int taumin = std::max(2, static_cast<int>(rate / crest_highest));
    const double period = rate / hz;
    const double lo = period * (1.0 - creach), hi = period * (1.0 + creach);
    const int len = w + taumax + 1;  // the remainder's samples the difference reads
    if (w < 8 || lo < 1.0 || nkept < len + static_cast<int>(hi) + 3) return;

    // The period that cancels best: the best whole lag, then the best quarter of a sample
    // within one of it.
    int whole = static_cast<int>(std::lround(period));
    double least = cancelled(w, whole);
    for (int lag = static_cast<int>(std::ceil(lo)); lag <= static_cast<int>(hi); ++lag) {
        const double e = cancelled(w, lag);
        if (e < least) {
            least = e;
            whole = lag;
        }
    }
    double best = whole;
    for (int q = -3; q <= 3; ++q) {
        const double lag = whole + q * cquarter;
        if (q == 0 || lag < lo || lag > hi) continue;
        const double e = cancelled(w, lag);
        if (e < least) {
            least = e;
            best = lag;
        }
    }
    double energy = 0.0, mean = 0.0;
    for (int i = 0; i < w; ++i) mean += kept[nkept - 1 - i];
    mean /= w;
    for (int i = 0; i < w; ++i) {
        const double v = kept[nkept - 1 - i] - mean;
        energy += v * v;
    }
    if (!(energy > 0.0) || !(least > 0.0)) return;
    out.level_db = 10.0 * std::log10(least / energy);
    // Far under the sound, what remains is the tone's own unsteadiness: no period is sought.
    if (out.level_db < floor_db) return;
    for (int i = 0; i < len; ++i) {
        const int t = nkept - 1 - i;
        rest[i] = kept[t] - at(t - best);
    }

    // Its period: the difference function normalised by its cumulative mean (YIN), the first
    // dip under the threshold, else the deepest, refined by a parabola. The function is taken
    // lag by lag, as far as the dip's far side.
    double sum = 0.0;
    cmnd[0] = 1.0;
    auto difference = [&](int tau) {
        double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
        int i = 0;
        for (; i + 4 <= w; i += 4) {
            const double v0 = rest[i] - rest[i + tau], v1 = rest[i + 1] - rest[i + 1 + tau];
            const double v2 = rest[i + 2] - rest[i + 2 + tau], v3 = rest[i + 3] - rest[i + 3 + tau];
            d0 += v0 * v0;
            d1 += v1 * v1;
            d2 += v2 * v2;
            d3 += v3 * v3;
        }
        for (; i < w; ++i) {
            const double v = rest[i] - rest[i + tau];
            d0 += v * v;
        }
        const double d = (d0 + d1) + (d2 + d3);
        sum += d;
        cmnd[tau] = sum > 0.0 ? d * tau / sum : 1.0;
    };
    for (int tau = 1; tau <= taumin; ++tau) difference(tau);
    int pick = -1;
    int deepest = taumin;
    for (int tau = taumin; tau < taumax; ++tau) {
        difference(tau + 1);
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
