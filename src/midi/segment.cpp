#include "midi/segment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/pitchnote.h"

tsegevent segevents[cmaxsegevents];
int16_t nsegevents = 0;

int16_t seg_minrun = 3;
int16_t seg_lead = 2;
int16_t seg_lookback = 2;
int16_t seg_hold = 3;
double seg_tunerate = 0.02;
double seg_tunemax = 0.4;
int16_t seg_settle = 8;
double seg_keep = 0.6;
bool seg_octaves = true;
bool seg_subharmonics = true;
double seg_reattack_db = 12.0;
int16_t seg_rise_blocks = 4;
int16_t seg_dip_blocks = 2;
double seg_hole_db = 6.0;
double seg_strike_db = 5.0;
double seg_steady_db = 2.0;
double seg_release_db = 20.0;
double seg_letgo_db = 1.5;
int16_t seg_letgo_blocks = 4;
int16_t seg_letgo_after = 12;
double seg_letgo_waver_db = 3.0;
double seg_onset_db = 4.0;
int16_t seg_voteblocks = 4;
int16_t seg_votes = 3;
double seg_altdepth = 0.7;
double seg_votefall = 9.0;
int16_t seg_votespan = 2;
int16_t seg_novblocks = 3;
double seg_novratio = 1.7;
double seg_novshare = 0.2;
double seg_novsal = 0.0;
int16_t seg_novconfirm = 0;
int16_t seg_novlead = 1;
int16_t seg_novharm = 5;

namespace {

// A second period names a note when it lies this near it, in semitones: nearer than the
// estimate must, as the dips of a tone's own structure can fall between two notes.
constexpr double caltnear = 0.4;

// Three periods of a note: an octave and a fifth below it, in semitones.
const double csub3 = 12.0 * std::log2(3.0);

// The blocks looked back on, a quarter second at the default block length: more than the
// longest a decision is delayed plus the blocks searched for the rise that began a note, and
// the blocks whose loudest edge the dip of a note whose edge rose is measured against.
constexpr int chistory = 16;

struct tpast {
    int32_t block;
    tsegin in;
};
tpast past[chistory];
int npast = 0;  // blocks held, at most chistory; the newest is past[(head - 1) mod chistory]
int head = 0;

// The note sounding and what is followed within it: noteon starts it afresh, and a strike's
// counts start with the strike (beginstrike).
bool sounding = false;
uint8_t snote = 0;        // the note sounding
int32_t sonset = 0;       // the block it is stamped at
int32_t sdecided = 0;     // the block that decided it: the attack lies before
int32_t awaysince = 0;    // the first block away from it, while away
int16_t away = 0;         // blocks away from it in a row
double lowlevel = 0.0;    // the lowest level of its blocks after the decision (from the loudest
                          // up to it); what a rise counts from when seg_rise_blocks is 0
double speak = 0.0;       // the loudest level up to the decision and of its blocks on the note
double floordb = -200.0;  // after a note faded out: its tail, quieter than this, is no new note
bool wavered = false;      // the sounding note's level rose seg_letgo_waver_db over its lowest
int letgonote = -1;        // after a note was let go: its pitch, which its tail still reads (or
                          // its octave), ...
double letgofloor = 0.0;  // ... is a new note only from a rise out of the tail's lowest level
bool voted = false;       // it began by a vote
uint8_t vnote = 0;        // ... where this note was sounding, which may ring on for a while
bool strike = false;      // a rise within the note, waiting for the pitch to hold
int32_t strikeat = 0;     // the block that rise is stamped at
int16_t strikerun = 0;    // blocks on the note since the rise
int16_t strikeup = 0;     // how many of them read the octave above the note
uint8_t octnote = 0;      // a young note read an octave off: the note it reads
int16_t octrun = 0;       // and how many of its blocks read it since (blocks away between
                          // them are passed over)

// How the sounding note's edge level has gone since it was decided, up to three blocks ago
// (the newest two may be a strike, rising out of a dip).
struct tdecay {
    double wobble = 0.0;    // the largest rise from one block to the next
    double heard = -200.0;  // the loudest
    double low = 200.0;     // the quietest
    double rose = 0.0;      // the largest rise above the quietest before it, however slow
};
tdecay edge;
bool sflipped = false;    // the sounding note was read an octave off (or at three or four times
                          // its period) since it was decided

bool candidate = false;   // a new pitch holding
uint8_t cnote = 0;        // its note
double cpitch = 0.0;      // the pitch it began at
int32_t cfirst = 0;       // its first block
int16_t crun = 0;         // its blocks in a row

// How far the performance lies from the tempered scale, in semitones: a choir or a band may
// sit a quarter tone flat as a whole, and named against A 440 its notes would straddle the
// boundary between two. Learnt slowly from the blocks a sounding note holds its pitch.
double tuning = 0.0;

int32_t laststamp = 0;    // no event is stamped before the last one
bool anystamp = false;    // ... once there is one
int32_t newest = 0;       // the block being taken
int32_t earliest = 0;     // the first block taken since the reset: nothing is stamped before it

// The block taken k blocks before the newest (ago(0) is the newest), for k < npast.
const tpast& ago(int k) { return past[((head - 1 - k) % chistory + chistory) % chistory]; }

// Whether ago(k) is held and was taken at or after the block that decided the sounding note.
bool sincedecided(int k) { return k < npast && ago(k).block >= sdecided; }

uint8_t nearest(double pitch) {
    return static_cast<uint8_t>(std::clamp<long>(std::lround(pitch), 0, 127));
}

// Whether a block's second period is deep enough to count.
bool hasalt(const tsegin& b) { return b.alt > 0.0 && b.alt_depth < seg_altdepth; }

// Stamps go back at most cseg_maxlag blocks from the block that decides them, and never before
// the last event's.
int32_t ordered(int32_t block) {
    block = std::max(block, std::max(newest - cseg_maxlag, earliest));
    if (anystamp && block < laststamp) block = laststamp;
    laststamp = block;
    anystamp = true;
    return block;
}

void emit(bool on, uint8_t note, uint8_t velocity, int32_t block) {
    if (nsegevents >= cmaxsegevents) return;
    segevents[nsegevents++] = tsegevent{on, note, velocity, ordered(block)};
}

// A note let go: its level has fallen block by block, by seg_letgo_db or more each time, for
// the last seg_letgo_blocks blocks, the first of them seg_letgo_after blocks or more after its
// stamp. A held, blown or bowed note keeps its level, a struck or plucked one decays more
// slowly than that once past its attack and wavers on the way (beats, a vibrato); a key let
// go, a breath or a bow stopped, a string damped fall at once and steadily. Without this the
// note lasts through its release until the tail fades 20 dB under its loudest or loses its
// pitch, some 60 ms and more after it ended. A note whose level has risen again since its
// decision (a tremolo, a swell) falls and rises again: it is never let go.
bool letgo() {
    if (!sounding || seg_letgo_blocks <= 0 || npast < seg_letgo_blocks + 1) return false;
    if (wavered) return false;
    for (int k = 0; k < seg_letgo_blocks; ++k)
        if (!(ago(k).in.level_db <= ago(k + 1).in.level_db - seg_letgo_db)) return false;
    return ago(seg_letgo_blocks - 1).block - sonset >= seg_letgo_after;
}

// The block a note whose pitch first held at `first` began in: the block of the largest rise
// of the level just before or at it, when that rise is large enough, else `first` itself.
int32_t onsetblock(int32_t first) {
    int32_t best = first;
    double bestrise = seg_onset_db;
    for (int k = 0; k + 1 < npast; ++k) {
        const tpast& b = ago(k);
        if (b.block > first) continue;
        if (b.block < first - seg_lookback) break;
        const double rise = b.in.level_db - ago(k + 1).in.level_db;
        if (rise >= bestrise) {
            bestrise = rise;
            best = b.block;
        }
    }
    return best - seg_lead;
}

// The loudest of the blocks from `from` to the newest: the note's level so far.
double levelsince(int32_t from) {
    double level = -200.0;
    for (int k = 0; k < npast; ++k) {
        const tpast& b = ago(k);
        if (b.block < from) break;
        level = std::max(level, b.in.level_db);
    }
    return level;
}

// Whether block ago(k) of a young note is a hole in its level: a single block far under both
// its neighbours. A sung note's level can drop so for a block as its attack settles, its pitch
// holding throughout; a gap between two attacks lasts longer, or falls gradually as a release.
bool hole(int k) {
    if (k < 1 || k + 1 >= npast || ago(k).block - sonset > seg_settle) return false;
    const double level = ago(k).in.level_db;
    return level <= ago(k - 1).in.level_db - seg_hole_db && level <= ago(k + 1).in.level_db - seg_hole_db;
}

// The bottom of a dip at ago(k), in the level or the edge level (`value`), for a rise since
// the decision to count from: ago(k) itself, or where the level has a hole there, the higher
// of it and the blocks before it, seg_dip_blocks in all.
double dipat(int k, double tsegin::*value) {
    double dip = ago(k).in.*value;
    const int need = hole(k) ? seg_dip_blocks : 1;
    for (int j = 1; j < need && sincedecided(k + j); ++j) dip = std::max(dip, ago(k + j).in.*value);
    return dip;
}

// A note that has only decayed since it was decided, its edge rising within the newest two
// blocks out of a dip at least as deep as the rise. A blown or bowed note's breath may swell
// its edge too slowly to waver from one block to the next, and then dip and rise as fast as a
// string struck again: once the edge has risen more than a steady note's, the dip must lie
// that much further down, and under the loudest edge of the newest blocks, not of the whole
// note (in a diminuendo the note's own decline is no dip).
// The newest block is ago(0).
bool struckagain() {
    if (!(seg_strike_db > 0.0) || edge.wobble > seg_steady_db) return false;
    int low = 0;  // the quietest edge of the newest block and the two before
    for (int k = 1; k <= 2 && sincedecided(k); ++k)
        if (ago(k).in.edge_db < ago(low).in.edge_db) low = k;
    if (low == 0) return false;
    const double dip = dipat(low, &tsegin::edge_db);
    const double rise = ago(0).in.edge_db - dip;
    double heard = edge.heard;
    double deeper = 0.0;
    if (edge.rose > seg_steady_db) {
        deeper = edge.rose - seg_steady_db;
        heard = -200.0;
        for (int k = 3; sincedecided(k); ++k) heard = std::max(heard, ago(k).in.edge_db);
    }
    return rise >= seg_strike_db && dip <= heard - deeper - seg_strike_db;
}

void noteoff(int32_t block) {
    if (!sounding) return;
    emit(false, snote, 0, block);
    sounding = false;
}

void noteon(uint8_t note, int32_t block) {
    voted = false;
    sounding = true;
    snote = note;
    sonset = block;
    sdecided = newest;
    away = 0;
    strike = false;
    octrun = 0;
    speak = levelsince(block);
    lowlevel = speak;
    wavered = false;
    edge = tdecay{};
    sflipped = false;
    floordb = -200.0;
    letgonote = -1;
    emit(true, note, pitch_velocity(speak), block);
}

// The sounding note ends and `note` begins, both at `block`.
void restart(uint8_t note, int32_t block) {
    noteoff(block);
    noteon(note, block);
}

// A rise within the sounding note at the newest block: it strikes the note again once the
// pitch holds.
void beginstrike() {
    strike = true;
    strikeat = onsetblock(newest);
    strikerun = 0;
    strikeup = 0;
}

// Whether a note's sound could read as note c: c is the note, an octave of it, or an octave
// and a fifth away (three periods).
bool couldread(uint8_t n, uint8_t c) {
    const int apart = int{n} - int{c};
    return apart % 12 == 0 || apart == 19 || apart == -19;
}

// Whether a reading of note c is the ring of the note a young note begun by a vote replaced.
bool ringsfromvote(uint8_t c) {
    return voted && newest - sdecided <= seg_settle && couldread(vnote, c);
}

// Whether a block reads note c other than the sounding note: its estimate (away from the
// sounding note), or its second period, which may also lie an octave below (the new voice's
// double period, where it repeats better).
bool reads(const tsegin& b, uint8_t c, bool& asestimate) {
    asestimate = b.voiced && std::fabs(b.pitch - snote) >= seg_keep && std::fabs(b.pitch - c) < 0.5;
    if (asestimate) return true;
    if (!hasalt(b)) return false;
    return std::fabs(b.alt - c) < caltnear || std::fabs(b.alt + 12.0 - c) < caltnear;
}

// As one note gives way to the next in a choir, the old one rings on under the new one's slow
// entry, and for a few blocks the estimate reads the old note, the period of the mixture or an
// octave, and the new pitch only now and then, too seldom to hold; the second period, beside
// the old note's, reads the new one in some blocks more (or the octave below it). While a note
// sounds, a note read (as the estimate or the second period, once at least as the estimate) in
// seg_votes of the last seg_voteblocks blocks, this one included, begins at the first of them
// (stamped as a new note's first block is). While a note begun so is young, the note it replaced
// and what that could be read as are no candidates: that note rings on.
// A note the sounding one could be read as (an octave, or three periods) is left to the rules
// below, and so is a level that fell or rose far over those blocks and the two before: the gap
// and the attack of a detached note, or a struck one, where the new pitch holds from its attack
// and the vote would take the attack's transient for a note.
bool vote(int32_t block, const tsegin& in) {
    if (seg_voteblocks <= 0 || !sounding) return false;
    double top = in.level_db;
    double low = in.level_db;
    for (int k = 1; k < seg_voteblocks + seg_votespan && k < npast; ++k) {
        top = std::max(top, ago(k).in.level_db);
        low = std::min(low, ago(k).in.level_db);
    }
    if (top - low >= seg_votefall) return false;
    uint8_t cands[2];
    int nc = 0;
    if (in.voiced) cands[nc++] = nearest(in.pitch);
    if (hasalt(in)) cands[nc++] = nearest(in.alt);
    for (int i = 0; i < nc; ++i) {
        const uint8_t c = cands[i];
        if (couldread(snote, c) || ringsfromvote(c)) continue;
        int count = 0;
        int estimates = 0;  // of them read as the estimate
        int32_t at = block;  // the first of them
        for (int k = 0; k < seg_voteblocks && k < npast && ago(k).block > sonset; ++k) {
            bool asestimate = false;
            if (!reads(ago(k).in, c, asestimate)) continue;
            ++count;
            if (asestimate) ++estimates;
            at = ago(k).block;
        }
        // A fifth below the sounding note is where a tone with a strong second harmonic
        // repeats as well (one and a half periods), and where its second period often lies:
        // there the estimate must read the new note twice.
        if (count >= seg_votes && estimates >= (int{snote} - int{c} == 7 ? 2 : 1)) {
            const uint8_t last = snote;
            restart(c, onsetblock(at));
            voted = true;
            vnote = last;
            candidate = false;
            return true;
        }
    }
    return false;
}

// The frequency of note m as the performance tunes it.
double notehz(double m) { return 440.0 * std::exp2((m + tuning - 69.0) / 12.0); }

// The novelty salience's grid of semitones: the notes from clow to chigh, and their harmonics
// up to ctop.
constexpr int clow = 40;
constexpr int chigh = 88;
constexpr int ctop = chigh + 28;  // the fifth harmonic of the highest note
constexpr int cmaxharm = 8;
constexpr int cplaces[cmaxharm] = {0, 12, 19, 24, 28, 31, 34, 36};  // the harmonics, in semitones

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

// The semitones' bins for A4 at a4 bins and nb bins, from their ratios to A4. The smallest
// whole number not under c - w is taken as std::ceil would give it, in a form that runs in
// vectors (where the processor has them for doubles and whole numbers together).
[[gnu::always_inline]] inline void semitones_body(const double* ratios, double a4, int nb) {
    const double end = nb;
    for (int p = clow; p <= ctop; ++p) {
        const double c = a4 * ratios[p];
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
void semitones_narrow(const double* ratios, double a4, int nb) { semitones_body(ratios, a4, nb); }
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void semitones_wide(const double* ratios, double a4, int nb) {
    semitones_body(ratios, a4, nb);
}
#endif

void placesemitones(double a4, int nb) {
    if (a4 == semigrid.a4 && nb == semigrid.nb) return;
    static const double* const ratios = [] {
        static double r[ctop + 1];
        for (int p = 0; p <= ctop; ++p) r[p] = std::exp2((p - 69.0) / 12.0);
        return r;
    }();
    semigrid.a4 = a4;
    semigrid.nb = nb;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2");
    wide ? semitones_wide(ratios, a4, nb) : semitones_narrow(ratios, a4, nb);
#else
    semitones_narrow(ratios, a4, nb);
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
            for (int b = k0 + 4; b < k1 - 3; b += 8) v = vmax(v, vmax(vload(n + b), vload(n + std::min(b + 4, k1 - 3))));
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

// The novelty salience of the newest block: the new energy at the harmonics of each note of
// the voices' range, the sounding note's partials masked (their beating and their slides are
// no new sound), the strongest note, how far it leads any note it could not be read as, and its
// share of all the new energy.
[[gnu::always_inline]] inline void salience_body(tsegin& in) {
    in.nov_note = 0;
    if (!in.novelty || in.novelty_bins <= 0 || !(in.novelty_hz > 0.0) || seg_novblocks <= 0) return;
    constexpr int cbins = 512;
    const int nb = std::min(in.novelty_bins, cbins);
    float n[cbins];
    for (int k = 0; k < nb; ++k) n[k] = in.novelty[k];
    const double hz = in.novelty_hz;
    if (sounding) {
        const double fs = notehz(snote);
        for (int h = 1; h * fs < nb * hz; ++h) {
            const double c = h * fs / hz;
            const double w = std::max(1.5, c * 0.04);
            const int k0 = std::max(0, static_cast<int>(std::ceil(c - w)));
            const int k1 = std::min(static_cast<int>(c + w), nb - 1);
            if (k0 <= k1) std::fill(n + k0, n + k1 + 1, 0.0f);
        }
    }
    // Summed in order, four bins a step, each bin first widened to a double (in vectors).
    double wide[cbins];
    for (int k = 0; k < nb; ++k) wide[k] = n[k];
    double total = 0.0;
    int k = 0;
    for (; k + 4 <= nb; k += 4) total = total + wide[k] + wide[k + 1] + wide[k + 2] + wide[k + 3];
    for (; k < nb; ++k) total += wide[k];
    if (!(total > 0.0)) return;
    // The new energy on the grid of semitones: the most of each semitone's bins, and a note's
    // salience the sum at its harmonics' places.
    placesemitones(440.0 * std::exp2(tuning / 12.0) / hz, nb);
    float semis[ctop + 1];
    semitonemax(n, semis);
    const int nh = std::clamp<int>(seg_novharm, 1, cmaxharm);
    double sal[chigh - clow + 1] = {};
    for (int h = 0; h < nh; ++h)
        for (int m = clow; m <= std::min(chigh, ctop - cplaces[h]); ++m) sal[m - clow] += semis[m + cplaces[h]];
    int c = clow;
    double most = sal[0];
    for (int m = clow + 1; m <= chigh; ++m)
        if (sal[m - clow] > most) {
            most = sal[m - clow];
            c = m;
        }
    // The strongest of the others, but those a semitone away, its octaves and twelfths (taken
    // as none: no salience is under none).
    double others[chigh - clow + 1];
    std::copy(sal, sal + (chigh - clow + 1), others);
    for (const int apart : {0, 1, 12, 19, 24})
        for (const int m : {c - apart, c + apart})
            if (m >= clow && m <= chigh) others[m - clow] = 0.0;
    double second = 0.0;
    for (int m = clow; m <= chigh; ++m) second = std::max(second, others[m - clow]);
    in.nov_note = static_cast<uint8_t>(c);
    in.nov_ratio = second > 0.0 ? sal[c - clow] / second : 100.0;
    in.nov_share = sal[c - clow] / total;
    in.nov_sal = sal[c - clow];
}

void salience_narrow(tsegin& in) { salience_body(in); }
#if defined(__x86_64__) && defined(__GNUC__)
// The same in vectors of four doubles where the processor has them: each value rounded as
// before, the sums in their order.
__attribute__((target("avx2"))) void salience_wide(tsegin& in) { salience_body(in); }
void salience(tsegin& in) {
    static const bool wide = __builtin_cpu_supports("avx2");
    wide ? salience_wide(in) : salience_narrow(in);
}
#else
void salience(tsegin& in) { salience_narrow(in); }
#endif

bool novstrong(const tsegin& b, uint8_t c) {
    return b.nov_note == c && b.nov_ratio >= seg_novratio && b.nov_share >= seg_novshare && b.nov_sal >= seg_novsal;
}

// A note entering under the sounding one's ring: its harmonics hold the new energy of the
// spectrum for seg_novblocks blocks in a row, while the estimate still names the old note. It
// begins a block before its novelty began (seg_novconfirm > 0: once the estimate or the second
// period has read it too, which in a choir comes as late as the estimate).
bool novel(int32_t block, const tsegin& in) {
    if (seg_novblocks <= 0 || !sounding || block - sonset < seg_minrun) return false;
    const uint8_t c = in.nov_note;
    if (c == 0 || c == snote || couldread(snote, c)) return false;
    if (voted && block - sdecided <= seg_settle && couldread(vnote, c)) return false;
    int run = 0;
    for (int k = 0; k < npast && run < seg_novblocks && novstrong(ago(k).in, c); ++k) ++run;
    if (run < seg_novblocks) return false;
    int confirm = 0;
    for (int k = 0; k < 4 && k < npast; ++k) {
        bool first = false;
        if (reads(ago(k).in, c, first)) ++confirm;
    }
    if (confirm < seg_novconfirm) return false;
    int32_t at = ago(run - 1).block;
    for (int k = run; k < npast && k < cseg_maxlag + 1 && ago(k).in.nov_note == c; ++k) at = ago(k).block;
    at -= seg_novlead;
    const uint8_t last = snote;
    noteoff(at);
    noteon(c, at);
    voted = true;
    vnote = last;
    candidate = false;
    return true;
}

void follow_candidate(int32_t block, const tsegin& in) {
    if (!in.voiced) {
        candidate = false;
        return;
    }
    if (candidate && std::fabs(in.pitch - cpitch) < seg_keep && nearest(in.pitch) == cnote) {
        ++crun;
        return;
    }
    // Back on the candidate's note after a wobble. (This holds in nearly every block the test
    // above passes: only a reading just half a semitone under the note, or clamped to the
    // table's ends, passes that one alone.)
    if (candidate && std::fabs(in.pitch - cnote) < 0.5) {
        ++crun;
        return;
    }
    candidate = true;
    cnote = nearest(in.pitch);
    cpitch = in.pitch;
    cfirst = block;
    crun = 1;
}

}  // namespace

void segment_reset() {
    npast = 0;
    head = 0;
    sounding = false;
    candidate = false;
    away = 0;
    crun = 0;
    anystamp = false;
    laststamp = 0;
    floordb = -200.0;
    letgonote = -1;
    tuning = 0.0;
    voted = false;
    nsegevents = 0;
}

void segment_block(int32_t block, const tsegin& measured) {
    // Notes are named against the tuning the performance has shown so far.
    tsegin in = measured;
    salience(in);
    in.novelty = nullptr;
    if (in.voiced) in.pitch -= tuning;
    if (in.alt > 0.0) in.alt -= tuning;
    nsegevents = 0;
    newest = block;
    if (npast == 0) earliest = block;
    past[head] = tpast{block, in};
    head = (head + 1) % chistory;
    npast = std::min(npast + 1, chistory);

    // A note that has faded far under its loudest is over, though its tail still rings: no
    // block of it is on the note.
    const bool faded = sounding && in.level_db < speak - seg_release_db;
    if (sounding && npast >= 4 && ago(3).block >= sdecided) {
        edge.wobble = std::max(edge.wobble, ago(2).in.edge_db - ago(3).in.edge_db);
        edge.low = std::min(edge.low, ago(3).in.edge_db);
        edge.rose = std::max(edge.rose, ago(3).in.edge_db - edge.low);
        edge.heard = std::max(edge.heard, ago(3).in.edge_db);
    }
    // The note ends at the first block of its fall; its tail is no note.
    if (letgo()) {
        noteoff(ago(seg_letgo_blocks - 1).block);
        letgonote = snote;
        letgofloor = in.level_db;
        candidate = false;
        strike = false;
        return;
    }
    if (!faded && vote(block, in)) return;
    bool onnote = sounding && in.voiced && !faded && std::fabs(in.pitch - snote) < seg_keep;
    // A sounding note read an octave off (or at three or four times its period), with no new
    // attack, is the same note: as a tone decays its fundamental can fade under its second
    // harmonic, or its period double.
    bool octaveoff = false;
    if (sounding && in.voiced && !faded && !onnote && seg_octaves) {
        const double below = snote - in.pitch;
        double off = std::fabs(std::fabs(below) - 12.0);
        if (seg_subharmonics) {
            off = std::min(off, std::fabs(below - csub3));
            off = std::min(off, std::fabs(below - 24.0));
        }
        const double rise = npast >= 2 ? in.level_db - ago(1).in.level_db : 0.0;
        onnote = off < seg_keep && rise < seg_onset_db;
        octaveoff = onnote;
    }
    if (!faded && novel(block, in)) return;
    // A note begun by a vote came while the last one still rang, which the estimate may read
    // for a while yet (or its octave, or three periods): while the new note is young, such a
    // reading is the new note's, as an octave misread is.
    bool ringing = false;
    if (sounding && in.voiced && !faded && !onnote && ringsfromvote(nearest(in.pitch))) {
        onnote = true;
        ringing = true;
    }
    // A young note is named by its attack, the least steady part of a sound: a voice or an
    // ensemble can read its second harmonic there. When the pitch then holds an octave lower
    // for as long as a new note's must, while the note is still young, that octave is the
    // note: it begins again there. (An octave higher is the usual misreading of a settled
    // tone, whose fundamental fades as it decays, and stays the note.)
    if (octaveoff && block - sonset <= seg_settle) {
        const uint8_t o = nearest(in.pitch);
        octrun = o == octnote ? octrun + 1 : 1;
        octnote = o;
        if (octrun >= seg_minrun && int{snote} - int{o} == 12) {
            restart(o, block - octrun + 1 - seg_lead);
            octrun = 0;
            return;
        }
    } else if (onnote) {
        octrun = 0;
    }
    if (onnote) {
        // A bridged drop-out ends here (its blocks and this one are under the rise a strike
        // counts from when seg_rise_blocks is 0).
        if (away > 0) lowlevel = std::min(lowlevel, in.level_db);
        away = 0;
        if (!octaveoff && !ringing && seg_tunerate > 0.0) {
            tuning += seg_tunerate * (measured.pitch - snote - tuning);
            tuning = std::clamp(tuning, -seg_tunemax, seg_tunemax);
        }
        candidate = false;
        // A jump of the level within the pitch strikes the note again, at the block of the
        // jump. It may also be the attack of the next note while the estimate still follows
        // the last one: it counts once the pitch has held as long as a new note's must.
        // A strike rises within a few blocks (a struck string or a tongued reed within
        // 64 ms); a swell, or the beating of an ensemble's voices a few cents apart, may rise
        // as far over a longer time and is the same note.
        // A hole of a single block in a young note's level (a sung note's attack settling) is
        // no dip to rise from: there the rise is counted from the higher of it and the block
        // before, as a gap between two attacks lasts.
        double low = in.level_db;
        for (int k = 1; k <= seg_rise_blocks && sincedecided(k); ++k)
            low = std::min(low, dipat(k, &tsegin::level_db));
        if (seg_rise_blocks <= 0) low = lowlevel;
        // A struck or plucked string only decays, and its pitch holds: a quick rise of its
        // edge (a hammer's or a plectrum's noise and the upper partials it renews) is a new
        // strike, though its level may rise far less than a swell's need. A bowed, blown or
        // sung note wavers, an ensemble reads octaves, and only the larger rise strikes them.
        if (octaveoff) sflipped = true;
        const bool struck = !sflipped && struckagain();
        if (!strike && block - sonset >= seg_minrun && (in.level_db - low >= seg_reattack_db || struck))
            beginstrike();
        // A note read an octave off is the same note only without a new attack: a strike whose
        // blocks read the octave above more often than not is that octave (a melody's leap of
        // an octave, sung legato, which the estimate follows at once).
        if (strike && octaveoff && int{nearest(in.pitch)} - int{snote} == 12) ++strikeup;
        if (strike && ++strikerun >= seg_minrun) {
            strike = false;
            restart(2 * strikeup > strikerun ? static_cast<uint8_t>(snote + 12) : snote, strikeat);
        }
        if (in.level_db - lowlevel >= seg_letgo_waver_db) wavered = true;
        lowlevel = std::min(lowlevel, in.level_db);
        speak = std::max(speak, in.level_db);
        return;
    }

    // A strike waiting for the pitch to hold survives two blocks away from it, and may come
    // in them: a hammer's or a plectrum's transient can pull a reading aside.
    if (sounding && !strike && !sflipped && block - sonset >= seg_minrun && struckagain())
        beginstrike();
    else if (away > 1)
        strike = false;
    if (faded) floordb = speak - seg_release_db;
    // The tail of a note let go reads its pitch: only a new attack there is a new note.
    bool tail = false;
    if (letgonote >= 0 && !sounding) {
        const int off = std::abs(int{nearest(in.pitch)} - letgonote);
        tail = in.voiced && (off == 0 || off == 12) && in.level_db < letgofloor + seg_onset_db;
        letgofloor = std::min(letgofloor, in.level_db);
    }
    if (in.level_db < floordb || tail) {
        tsegin quiet = in;
        quiet.voiced = false;
        follow_candidate(block, quiet);
    } else {
        follow_candidate(block, in);
    }
    if (sounding) {
        if (away == 0) awaysince = block;
        ++away;
        lowlevel = std::min(lowlevel, in.level_db);
        if (candidate && crun >= seg_minrun && cnote != snote) {
            const int32_t at = onsetblock(cfirst);
            noteoff(std::min(awaysince, at));
            noteon(cnote, at);
            candidate = false;
        } else if (away > seg_hold) {
            noteoff(awaysince);
        }
        return;
    }
    if (candidate && crun >= seg_minrun) {
        noteon(cnote, onsetblock(cfirst));
        candidate = false;
    }
}

void segment_flush(int32_t block) {
    nsegevents = 0;
    newest = block;
    noteoff(block);
    candidate = false;
}

tsegin pitch_segnote(const tpitch& est, bool voiced, uint8_t note, double cents) {
    tsegin in{false, 0.0, est.level_db, est.edge_db};
    // The novelty spectrum whether or not the block is voiced: a note entering under a ringing
    // one may leave the estimate without a period for a while.
    in.novelty = est.novelty;
    in.novelty_bins = est.novelty_bins;
    in.novelty_hz = est.novelty_hz;
    if (!voiced) return in;
    in.voiced = true;
    in.pitch = note + cents / 100.0;
    if (est.alt_f0 > 0.0 && est.f0 > 0.0) {
        in.alt = in.pitch + 12.0 * std::log2(est.alt_f0 / est.f0);
        in.alt_depth = est.alt_depth;
    }
    return in;
}

tsegin pitch_segin(const tpitch& est) {
    tnpairs d, c;
    double cents = 0.0;
    const bool voiced = pitch_snap(est, d, c, cents);
    return pitch_segnote(est, voiced, voiced ? d.MIDIn : 0, cents);
}
