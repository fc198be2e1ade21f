#include "analysis/salience.h"

#include "analysis/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The grid of semitones: the notes from clow to chigh, and their harmonics up to ctop.
constexpr int clow = csal_low;
constexpr int chigh = csal_high;
constexpr int ctop = chigh + 28;                                        // the fifth harmonic of the highest note
constexpr int cplaces[csal_maxharm] = {0, 12, 19, 24, 28, 31, 34, 36};  // the harmonics, in semitones
constexpr int cbins = 512;
constexpr int cnotes = chigh - clow + 1;

// Semitone p's ratio to A4.
const double* ratios() {
    static const double* const r = [] {
        static double t[ctop + 1];
        for (int p = 0; p <= ctop; ++p) t[p] = std::exp2((p - 69.0) / 12.0);
        return t;
    }();
    return r;
}

// The new energy at or above zero in n[0 .. nb-1], from `novelty`, the partials of the note
// `ctx` masks set to none: the bins within 4 % (at least a bin and a half) of each.
int masked(const float* novelty, int bins, double hz, const tsaliencectx& ctx, float* n) {
    const int nb = std::min(bins, cbins);
    for (int k = 0; k < nb; ++k) n[k] = novelty[k];
    if (ctx.masked >= 0) {
        const double fs = 440.0 * std::exp2((ctx.masked + ctx.tuning - 69.0) / 12.0);
        for (int h = 1; h * fs < nb * hz; ++h) {
            const double c = h * fs / hz;
            const double w = std::max(1.5, c * 0.04);
            const int k0 = std::max(0, static_cast<int>(std::ceil(c - w)));
            const int k1 = std::min(static_cast<int>(c + w), nb - 1);
            if (k0 <= k1) std::fill(n + k0, n + k1 + 1, 0.0f);
        }
    }
    return nb;
}

// From the notes' saliences sal[0 .. cnotes-1] (note clow + i) and the total new energy: the
// strongest, how far it leads the strongest of the others but those a semitone away, its
// octaves and twelfths (taken as none: no salience is under none), and its share.
void strongest(const double* sal, double total, tsalience& out) {
    int c = clow;
    double most = sal[0];
    for (int m = clow + 1; m <= chigh; ++m)
        if (sal[m - clow] > most) {
            most = sal[m - clow];
            c = m;
        }
    double others[cnotes];
    std::copy(sal, sal + cnotes, others);
    for (const int apart : {0, 1, 12, 19, 24})
        for (const int m : {c - apart, c + apart})
            if (m >= clow && m <= chigh) others[m - clow] = 0.0;
    double second = 0.0;
    for (int m = clow; m <= chigh; ++m) second = std::max(second, others[m - clow]);
    out.note = static_cast<uint8_t>(c);
    out.ratio = second > 0.0 ? sal[c - clow] / second : 100.0;
    out.share = sal[c - clow] / total;
}

// ---- the fast version: the grid of bins kept while the tuning holds, vectors where they help

// The bins of the semitone grid, for A4 at a4 bins in a spectrum of nb: those within half a
// semitone (at least one bin) either way of each semitone, k0[p] to k1[p] (none where the
// semitone lies past the spectrum's end). They move with the tuning, and are computed again
// only when it has moved.
struct tsemigrid {
    double a4 = -1.0;  // none yet (A4 lies at no negative bin)
    int nb = 0;
    int k0[ctop + 1];
    int k1[ctop + 1];
};
tsemigrid semigrid;

// The smallest whole number not under c - w is taken as std::ceil would give it, in a form
// that runs in vectors (where the processor has them for doubles and whole numbers together).
[[gnu::always_inline]] inline void semitones_body(const double* r, double a4, int nb) {
    const double end = nb;
    for (int p = clow; p <= ctop; ++p) {
        const double c = a4 * r[p];
        const double cw = c * 0.029;
        const double w = 1.0 < cw ? cw : 1.0;  // std::max(1.0, cw)
        const double below = c - w;
        const int t = static_cast<int>(below);
        const int up = t + (below > t ? 1 : 0);
        const int k0 = up < 0 ? 0 : up;
        const int last = static_cast<int>(c + w);
        const int k1 = last > nb - 1 ? nb - 1 : last;
        const bool inside = c + 1.0 < end;
        semigrid.k0[p] = k0;
        semigrid.k1[p] = inside ? k1 : k0 - 1;
    }
}
void semitones_narrow(const double* r, double a4, int nb) { semitones_body(r, a4, nb); }
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void semitones_wide(const double* r, double a4, int nb) { semitones_body(r, a4, nb); }
#endif

void placesemitones(double a4, int nb) {
    if (a4 == semigrid.a4 && nb == semigrid.nb) return;
    semigrid.a4 = a4;
    semigrid.nb = nb;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2");
    wide ? semitones_wide(ratios(), a4, nb) : semitones_narrow(ratios(), a4, nb);
#else
    semitones_narrow(ratios(), a4, nb);
#endif
}

// The most new energy in each semitone's bins (none where it has no bins). The novelty is no
// negative number and no NaN, so a semitone's most is the same taken in any order and with
// bins read twice: of up to three bins the first, the second and the last; of up to eight the
// first four and the last four, in vectors; of more, eight at a time from the first, the last
// eight ending at the last bin.
#if defined(__GNUC__)
using vsemi = float __attribute__((vector_size(4 * sizeof(float))));
[[gnu::always_inline]] inline vsemi vmax(vsemi a, vsemi b) { return a < b ? b : a; }
[[gnu::always_inline]] inline vsemi vload(const float* at) {
    vsemi v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void semitonemax(const float* n, float* semis) {
    for (int p = clow; p <= ctop; ++p) {
        const int k0 = semigrid.k0[p];
        const int k1 = semigrid.k1[p];
        const int len = k1 - k0 + 1;
        if (len <= 0) {
            semis[p] = 0.0f;
        } else if (len <= 3) {
            semis[p] = std::max(std::max(n[k0], n[std::min(k0 + 1, k1)]), n[k1]);
        } else {
            vsemi v = vmax(vload(n + k0), vload(n + (k1 - 3)));
            for (int b = k0 + 4; b < k1 - 3; b += 8)
                v = vmax(v, vmax(vload(n + b), vload(n + std::min(b + 4, k1 - 3))));
            v = vmax(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
            v = vmax(v, __builtin_shufflevector(v, v, 1, 0, 3, 2));
            semis[p] = v[0];
        }
    }
}
#else
[[gnu::always_inline]] inline void semitonemax(const float* n, float* semis) {
    for (int p = clow; p <= ctop; ++p) {
        float best = 0.0f;
        for (int b = semigrid.k0[p]; b <= semigrid.k1[p]; ++b) best = std::max(n[b], best);
        semis[p] = best;
    }
}
#endif

// The sums strongest() picks from; false when there is no new energy to pick from.
[[gnu::always_inline]] inline bool salience_body(const float* novelty, int bins, double hz, const tsaliencectx& ctx,
                                                 double* sal, double& total) {
    if (!novelty || bins <= 0 || !(hz > 0.0)) return false;
    float n[cbins];
    const int nb = masked(novelty, bins, hz, ctx, n);
    // Summed in order, four bins a step, each bin first widened to a double (in vectors).
    double wide[cbins];
    for (int k = 0; k < nb; ++k) wide[k] = n[k];
    total = 0.0;
    int k = 0;
    for (; k + 4 <= nb; k += 4) total = total + wide[k] + wide[k + 1] + wide[k + 2] + wide[k + 3];
    for (; k < nb; ++k) total += wide[k];
    if (!(total > 0.0)) return false;
    placesemitones(440.0 * std::exp2(ctx.tuning / 12.0) / hz, nb);
    float semis[ctop + 1];
    semitonemax(n, semis);
    const int nh = std::clamp(ctx.harmonics, 1, csal_maxharm);
    std::fill(sal, sal + cnotes, 0.0);
    for (int h = 0; h < nh; ++h)
        for (int m = clow; m <= std::min(chigh, ctop - cplaces[h]); ++m) sal[m - clow] += semis[m + cplaces[h]];
    return true;
}

}  // namespace

void fast::salience(const float* novelty, int bins, double hz, const tsaliencectx& ctx, tsalience& out) {
    out = tsalience{};
    double sal[cnotes], total;
    if (salience_body(novelty, bins, hz, ctx, sal, total)) strongest(sal, total, out);
}
#ifdef MIRELATH_WIDE_KERNELS
// The same in vectors of four doubles: each value rounded as before, the sums in their order.
__attribute__((target("avx2"))) void wide::salience(const float* novelty, int bins, double hz, const tsaliencectx& ctx,
                                                    tsalience& out) {
    out = tsalience{};
    double sal[cnotes], total;
    if (!salience_body(novelty, bins, hz, ctx, sal, total)) return;
    // The loops leave the upper halves of the vector registers in use, and the compiler calls
    // the plain code below without clearing them: every plain vector instruction after it would
    // then wait on them (three times as slow on the development machine), up to the next wide
    // kernel's own clearing, or for the rest of the run.
    __builtin_ia32_vzeroupper();
    strongest(sal, total, out);
}
// And in vectors of eight doubles.
MIRELATH_WIDEST_TARGET void widest::salience(const float* novelty, int bins, double hz, const tsaliencectx& ctx,
                                             tsalience& out) {
    out = tsalience{};
    double sal[cnotes], total;
    if (!salience_body(novelty, bins, hz, ctx, sal, total)) return;
    __builtin_ia32_vzeroupper();  // as above
    strongest(sal, total, out);
}
#endif

// The method as it reads: the total of the new energy, each semitone's most within half a
// semitone (at least a bin) either way, and each note's sum over its harmonics.
void pitch_salience_reference(const float* novelty, int bins, double hz, const tsaliencectx& ctx, tsalience& out) {
    out = tsalience{};
    if (!novelty || bins <= 0 || !(hz > 0.0)) return;
    float n[cbins];
    const int nb = masked(novelty, bins, hz, ctx, n);
    double total = 0.0;
    for (int k = 0; k < nb; ++k) total += n[k];
    if (!(total > 0.0)) return;
    const double a4 = 440.0 * std::exp2(ctx.tuning / 12.0) / hz;
    float semis[ctop + 1];
    for (int p = clow; p <= ctop; ++p) {
        const double c = a4 * ratios()[p];
        const double w = std::max(1.0, c * 0.029);
        const int k0 = std::max(0, static_cast<int>(std::ceil(c - w)));
        const int k1 = c + 1.0 < nb ? std::min(static_cast<int>(c + w), nb - 1) : k0 - 1;
        semis[p] = 0.0f;
        for (int b = k0; b <= k1; ++b) semis[p] = std::max(semis[p], n[b]);
    }
    const int nh = std::clamp(ctx.harmonics, 1, csal_maxharm);
    double sal[cnotes] = {};
    for (int m = clow; m <= chigh; ++m)
        for (int h = 0; h < nh && m + cplaces[h] <= ctop; ++h) sal[m - clow] += semis[m + cplaces[h]];
    strongest(sal, total, out);
}

void reference::salience(const float* novelty, int bins, double hz, const tsaliencectx& ctx, tsalience& out) {
    pitch_salience_reference(novelty, bins, hz, ctx, out);
}
