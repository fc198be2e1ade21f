#include "midi/segment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analysis/pitchnote.h"
#include "analysis/salience.h"

tsegevent segevents[cmaxsegevents];
int16_t nsegevents = 0;
tsegevent seglive[cmaxliveevents];
int16_t nseglive = 0;
tsegevent segfile[cmaxfileevents];
int16_t nsegfile = 0;

tsegtuning segtuning;

const tsegknob csegknobs[] = {
    {"minrun", "ms", 1.0, 1000.0, &tsegtuning::minrun_ms, "a new pitch must hold this long before it is a note"},
    {"lead", "ms", 0.0, 200.0, &tsegtuning::lead_ms, "a note's stamp goes back this far before its first block"},
    {"lookback", "ms", 0.0, 200.0, &tsegtuning::lookback_ms, "before a new pitch, searched for the rise it began at"},
    {"onset", "dB", 0.0, 60.0, &tsegtuning::onset_db,
     "a rise this large marks the block a note began in; a note read an octave off with it is not that note"},
    {"history", "ms", 100.0, 1000.0, &tsegtuning::history_ms, "the blocks looked back on"},
    {"traceback", "ms", 0.0, 200.0, &tsegtuning::traceback_ms,
     "a new note's stamp follows its own new energy back this far before its first block (0: never)"},
    {"hum", "ms", 0.0, 100000.0, &tsegtuning::hum_ms,
     "a note the take's quietest blocks read, voiced, this long in all (a steady hum) ..."},
    {"humnear", "dB", 0.0, 60.0, &tsegtuning::hum_db,
     "... starts no note where it lies within this of the quietest level (0: never)"},
    {"tracelead", "ms", 0.0, 200.0, &tsegtuning::tracelead_ms, "... beginning this long before the first of them"},
    {"keep", "semitones", 0.05, 2.0, &tsegtuning::keep, "a sounding note's pitch may wander this far (vibrato)"},
    {"settle", "ms", 0.0, 1000.0, &tsegtuning::settle_ms,
     "a note is young this long: its octave may change, a hole in its level is no dip, a vote's ring is its own"},
    {"tune", "ms", 1.0, 100000.0, &tsegtuning::tune_ms, "the tuning learns a held block's deviation over this time"},
    {"tunemax", "semitones", 0.0, 0.5, &tsegtuning::tunemax, "the tuning may lie this far from the tempered scale"},
    {"hold", "ms", 0.0, 1000.0, &tsegtuning::hold_ms, "a note survives this long away from its pitch or unvoiced"},
    {"endlead", "ms", 0.0, 200.0, &tsegtuning::endlead_ms, "a note ended or let go ends this long before it left ..."},
    {"endnear", "dB", 0.0, 100.0, &tsegtuning::endnear_db, "... where it left within this of its loudest"},
    {"release", "dB", 1.0, 100.0, &tsegtuning::release_db, "a note this far under its loudest is over ..."},
    {"ring", "dB", 0.0, 100.0, &tsegtuning::ring_db,
     "... one whose level never rose by more than steady block to block since its decision, and ..."},
    {"ringfall", "dB", 0.0, 60.0, &tsegtuning::ringfall_db,
     "... fell this far under its loudest while young, this far (ring 0: as any)"},
    {"letgo", "dB/s", 1.0, 10000.0, &tsegtuning::letgo_dbs, "a note whose level falls this fast, block by block, ..."},
    {"letgospan", "ms", 0.0, 1000.0, &tsegtuning::letgo_ms,
     "... for this long (0: never) was let go where it began ..."},
    {"letgoafter", "ms", 0.0, 2000.0, &tsegtuning::letgoafter_ms,
     "... that being this long after its stamp or more ..."},
    {"letgounder", "dB", 0.0, 60.0, &tsegtuning::letgounder_db, "... to this far under its lowest since its decision"},
    {"kneefall", "dB", 0.0, 100.0, &tsegtuning::kneefall_db,
     "... or falls this far over that span, no block louder than the one before, ..."},
    {"kneeheld", "dB", 0.0, 100.0, &tsegtuning::kneeheld_db, "... this far for a note that does not ring, ..."},
    {"kneefirst", "dB", 0.0, 60.0, &tsegtuning::kneefirst_db, "... its first block this far under the one before, ..."},
    {"kneeshare", "", 0.0, 1.0, &tsegtuning::kneeshare, "... this share of the fall in the span's first half, ..."},
    {"kneebefore", "", 0.0, 10.0, &tsegtuning::kneebefore, "... having fallen at most this share as fast ..."},
    {"kneesustain", "ms", 0.0, 1000.0, &tsegtuning::kneesustain_ms, "... over this long before it (0: no knee)"},
    {"kneeafter", "ms", 0.0, 2000.0, &tsegtuning::kneeafter_ms,
     "a knee this long after the stamp or more, before the let-go time, ..."},
    {"kneeflat", "dB", 0.0, 60.0, &tsegtuning::kneeflat_db, "... where the sustain before it held within this"},
    {"tailtop", "dB", 0.0, 60.0, &tsegtuning::tailtop_db,
     "a fall from within this of the note's loudest, its edge falling as far, need not go under its lowest (0: never)"},
    {"tailfall", "dB", 0.0, 100.0, &tsegtuning::tailfall_db, "... falling this far over the let-go span"},
    {"tailedge", "dB", 0.0, 100.0, &tsegtuning::tailedge_db,
     "... or this much less where its edge fell 1.4 times as far as its level"},
    {"gapfall", "dB", 0.0, 100.0, &tsegtuning::gapfall_db,
     "a note the next follows ends where it fell this far from its top, its edge as far (0: never)"},
    {"reattack", "dB", 0.0, 60.0, &tsegtuning::reattack_db, "a rise this large within a steady pitch strikes it again"},
    {"rise", "ms", 1.0, 500.0, &tsegtuning::rise_ms, "... within this time"},
    {"dip", "ms", 1.0, 500.0, &tsegtuning::dip_ms, "... out of a dip this long where a young note's level has a hole"},
    {"hole", "dB", 0.0, 60.0, &tsegtuning::hole_db, "a single block this far under both its neighbours is a hole"},
    {"strike", "dB", 0.0, 60.0, &tsegtuning::strike_db,
     "a rise of the edge this large within two blocks strikes a note whose edge only decayed (0: never)"},
    {"steady", "dB", 0.0, 60.0, &tsegtuning::steady_db, "... that is, never rose more than this from block to block"},
    {"colour", "dB", 0.0, 60.0, &tsegtuning::colour_db,
     "... and whose colour (its edge under its level) spread this far (0: any note)"},
    {"gap", "dB", 0.0, 60.0, &tsegtuning::gap_db,
     "a fall this large within two blocks, from where the level held, into a dip ..."},
    {"gaprise", "dB", 0.0, 60.0, &tsegtuning::gaprise_db, "... and a rise this large out of it strikes (gap 0: never)"},
    {"beat", "dB", 0.0, 60.0, &tsegtuning::beat_db,
     "a dip the level sank into this far, its edge under a quarter as far, is a beat (0: none is)"},
    {"vote", "ms", 0.0, 500.0, &tsegtuning::vote_ms,
     "a sounding note gives way to another read in enough of these (0: no vote)"},
    {"votes", "ms", 1.0, 500.0, &tsegtuning::votes_ms, "... this long of them"},
    {"altdepth", "", 0.0, 1.0, &tsegtuning::altdepth, "a second period counts when its dip is under this"},
    {"votefall", "dB", 0.0, 100.0, &tsegtuning::votefall_db,
     "no vote where the level spans this much over those blocks"},
    {"votespan", "ms", 0.0, 500.0, &tsegtuning::votespan_ms, "... and this long before them"},
    {"nov", "ms", 0.0, 500.0, &tsegtuning::nov_ms,
     "a note whose novelty salience dominates this long, three blocks at least, takes over (0: never)"},
    {"novratio", "", 1.0, 100.0, &tsegtuning::novratio, "... by this ratio over any other"},
    {"novshare", "", 0.0, 1.0, &tsegtuning::novshare, "... holding this share of the new energy"},
    {"novlead", "ms", 0.0, 200.0, &tsegtuning::novlead_ms, "... beginning this long before the first of those blocks"},
    {"novharm", "harmonics", 1.0, csal_maxharm, &tsegtuning::novharm, "harmonics summed for a note's novelty salience"},
    {"chorus", "", 0.0, 1.0, &tsegtuning::chorus,
     "a sound repeating less clearly than this of late is an ensemble's (0: none is) ..."},
    {"novchorus", "", 1.0, 100.0, &tsegtuning::novchorus, "... whose novelty ratio is this"},
    {"blend", "", 0.0, 100.0, &tsegtuning::blend,
     "a reading between the last note and the one the new energy names this strongly is that one (0: never)"},
    {"blendnear", "semitones", 2.0, 12.0, &tsegtuning::blendnear, "... and a note this near it read before ..."},
    {"blendspan", "ms", 1.0, 500.0, &tsegtuning::blendspan_ms, "... within this long before ..."},
    {"blendstrike", "dB", 0.0, 60.0, &tsegtuning::blendstrike_db,
     "... since the edge rose this much more than the level within two blocks"},
    {"livealt", "", 0.0, 1.0, &tsegtuning::livealt,
     "live: a new pitch's first block with a second period dipping under this waits a block"},
    {"livefall", "dB", 0.0, 100.0, &tsegtuning::livefall_db, "live: ... as does one whose level fell this far"},
    {"livecentre", "semitones", 0.0, 0.5, &tsegtuning::livecentre,
     "live: ... as does one out of silence lying this far from its note's centre (0.5: never)"},
    {"liveglide", "dB", 0.0, 100.0, &tsegtuning::liveglide_db,
     "live: ... its level risen this far from the block before (0: at any rise)"},
    {"liveslide", "semitones", 0.0, 12.0, &tsegtuning::liveslide,
     "live: ... as does a second block out of silence risen more than this over the first (12: never)"},
    {"liveclear", "", 0.0, 1.0, &tsegtuning::liveclear,
     "live: ... as does one repeating less clearly than this (0: never) ..."},
    {"liveclearcentre", "semitones", 0.0, 0.5, &tsegtuning::liveclearcentre,
     "live: ... lying this far from its note's centre or more ..."},
    {"liveattack", "dB", 0.0, 100.0, &tsegtuning::liveattack_db,
     "live: ... where its level rose this far from the block before"},
    {"livechorus", "", 0.0, 1.0, &tsegtuning::livechorus,
     "live: ... and every new pitch where the voiced blocks of late repeated less clearly than this (0: never)"},
    {"livestrike", "dB", 0.0, 60.0, &tsegtuning::livestrike_db,
     "live: a rise this large within the sounding note strikes it again at once (0: never)"},
    {"liverest", "", 0.0, 1.0, &tsegtuning::liverest,
     "live: a note entering goes out once the sound, the sounding note cancelled, dips under this (0: never)"},
    {"liverestlevel", "dB", 0.0, 100.0, &tsegtuning::liverestlevel_db,
     "live: ... what remains lying at most this far under the sound ..."},
    {"liverestrise", "dB", 0.0, 100.0, &tsegtuning::liverestrise_db,
     "live: ... and risen this far over its level in the blocks before"},
};
const int nsegknobs = static_cast<int>(sizeof csegknobs / sizeof csegknobs[0]);

const tsegknob* segment_knob(const char* name) {
    for (const tsegknob& k : csegknobs)
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

const tsegknob* segment_invalid(const tsegtuning& t) {
    for (const tsegknob& k : csegknobs)
        if (!(t.*k.value >= k.low && t.*k.value <= k.high)) return &k;
    return nullptr;
}

namespace {

// ---- the tuning in blocks ----

// The most blocks looked back on (a second at the highest sample rate's smallest block).
constexpr int cmaxhistory = 1024;

struct tsegblocks {
    int minrun, lead, lookback, maxlag, history;
    int traceback, tracelead, tracedlag;
    int settle, hold, endlead;
    int hum;
    double letgofall;  // dB a fall step
    int fallstep;      // blocks a fall step spans
    int letgo, letgoafter, kneesustain, kneeafter;
    double tunerate;  // share of a held block's deviation the tuning learns from it
    int rise, dip;
    int vote, votes, votespan;
    int nov, novlead;
    int blendspan;
    int attack;
};

// ---- the state ----

enum tsegphase : uint8_t {
    seg_silent,     // no note, no new pitch holding
    seg_candidate,  // no note; a new pitch holding, not yet long enough
    seg_sounding,   // a note sounds and the newest block is its own
    seg_away,       // a note sounds, the newest blocks away from it (a new pitch may be holding)
};

struct tpast {
    int32_t block;
    tsegin in;
};

// How the sounding note's edge level has gone since it was decided, up to three blocks ago
// (the newest two may be a strike, rising out of a dip).
struct tdecay {
    double wobble = 0.0;       // the largest rise from one block to the next
    double heard = -200.0;     // the loudest
    double low = 200.0;        // the quietest
    double rose = 0.0;         // the largest rise above the quietest before it, however slow
    double colourlo = 200.0;   // the least and the most its level lay over it (none heard: the
    double colourhi = -200.0;  // widest)
};

// The note sounding: begun afresh at each note-on.
struct tsegnote {
    uint8_t note = 0;        // the note
    int32_t onset = 0;       // the block it is counted from (its note-on may be written earlier)
    int32_t attack = 0;      // the block its attack counts from, where its note-on was written
                             // when not traced back
    int32_t decided = 0;     // the block that decided it: the attack lies before
    int32_t awaysince = 0;   // the first block away from it, while away
    double leftat = -200.0;  // its level in the block before it, while away
    int16_t away = 0;        // blocks away from it in a row
    double peak = 0.0;       // the loudest level up to the decision and of its blocks on the note
    int32_t rise = 0;        // the block it began in: its stamp's lead after it
    double uprise = 0.0;     // the largest rise of its level from one block to the next since
                             // its decision
    double youngfall = 0.0;  // the most its level lay under its loudest since then while young
    double low = 200.0;      // the lowest level of its blocks from the decision to the one before
                             // the newest let-go span (200: none yet)
    tdecay edge;
    int32_t edgesince = 0;  // the first block the edge's record counts (after a beat's dip)
    bool flipped = false;   // read an octave off (or at three or four times its period) since decided
    uint8_t octnote = 0;    // while young, read an octave off: the note it reads
    int16_t octrun = 0;     // ... and in how many of its blocks since (blocks away passed over)
};

// A rise within the sounding note, waiting for the pitch to hold.
struct tsegstrike {
    bool pending = false;
    int32_t at = 0;   // the block the rise is stamped at
    int16_t run = 0;  // blocks on the note since the rise
    int16_t up = 0;   // how many of them read the octave above the note
};

// The note a vote (or the novelty) began replaced, which may ring on for a while.
struct tsegvote {
    bool voted = false;
    uint8_t replaced = 0;
};

// The take's steady background, learnt from its quietest blocks: the quietest level taken,
// and for each note how many voiced blocks within the margin of it read that note. A mains hum
// sits under the music for the whole take at one level, its mains frequency and harmonics
// fixed, and fills every gap: the gaps read its notes again and again at the floor, where a
// note's decaying tail passes the floor once.
struct tbackground {
    double quietest = 200.0;
    uint16_t heard[128] = {};
};

// A new pitch holding.
struct tsegcand {
    bool holding = false;
    uint8_t note = 0;
    double pitch = 0.0;  // the pitch it began at
    int32_t first = 0;   // its first block
    int16_t run = 0;     // its blocks in a row
};

// What a live output has been sent: the note sounding there, and whether it is still
// provisional (sent before the segmentation decided it).
struct tseglive {
    bool on = false;
    uint8_t note = 0;
    bool provisional = false;
    bool under = false;  // the sounding note, held on under a provisional other one
    uint8_t undernote = 0;
    // ... and the block its note-on was sent at
    int32_t undersince = 0;
    int32_t since = 0;    // the block its note-on was sent at
    bool struck = false;  // struck again before the segmentation's strike
};

struct tsegstate {
    tsegphase phase = seg_silent;
    tseglive live;
    tsegnote note;
    tsegstrike strike;
    tsegvote vote;
    tsegcand cand;
    // After a note faded out: its tail, quieter than this, is no new note.
    double floordb = -200.0;
    tbackground background;
    // After a note was let go: its pitch (or its octave), which its tail still reads (-1: none),
    // is a new note only from a rise out of the tail's lowest level.
    int letgonote = -1;
    double letgofloor = 0.0;
    int32_t letgoat = 0;  // ... and the block it was let go in
    // How far the performance lies from the tempered scale, in semitones: a choir or a band may
    // sit a quarter tone flat as a whole, and named against A 440 its notes would straddle the
    // boundary between two. Learnt slowly from the blocks a sounding note holds its pitch.
    double tuning = 0.0;
    // The blocks taken, newest at past[(head - 1) mod cmaxhistory], npast of them at most
    // the history's blocks.
    tpast past[cmaxhistory];
    int npast = 0;
    int head = 0;
    // The stamps: none before the last one, once there is one, nor before the first block.
    int32_t laststamp = 0;
    bool anystamp = false;
    int32_t newest = 0;    // the block being taken
    int32_t earliest = 0;  // the first block taken since the reset
    // The file's note-on waiting for its attack to be in, and the block its attack begins in.
    bool held = false;
    tsegevent heldon{};
    int32_t heldrise = 0;
};

tsegstate st;
double period_ms = cseg_default_ms;
tsegtuning tt;  // the tuning taken at the reset (the defaults where segtuning is out of range)
tsegblocks tb;  // ... in blocks of the period

// A note's attack from the block it began in, whose loudest blocks are the loudness it was
// played at: the level of a slow attack, or of one a room blurs, is still rising at the
// decision. Of 160 to 220 ms, 190 ranks the notes' velocities best.
constexpr double cattack_ms = 190.0;

int blocks(double ms, int least) { return std::max(least, static_cast<int>(std::lround(ms / period_ms))); }

void convert() {
    const tsegtuning& t = tt;
    tb.minrun = blocks(t.minrun_ms, 1);
    tb.lead = blocks(t.lead_ms, 0);
    tb.lookback = blocks(t.lookback_ms, 0);
    // A note's stamp, from the first block of its pitch, lies this far before its decision.
    tb.maxlag = tb.minrun - 1 + tb.lead;
    tb.history = std::min(blocks(t.history_ms, 4), cmaxhistory);
    tb.traceback = blocks(t.traceback_ms, 0);
    tb.tracelead = blocks(t.tracelead_ms, 0);
    tb.settle = blocks(t.settle_ms, 0);
    tb.hum = blocks(t.hum_ms, 1);
    tb.hold = blocks(t.hold_ms, 0);
    tb.endlead = 1 + blocks(t.endlead_ms, 0);
    tb.fallstep = blocks(cseg_default_ms, 1);
    tb.letgofall = t.letgo_dbs * tb.fallstep * period_ms / 1000.0;
    tb.letgo = t.letgo_ms > 0.0 ? blocks(t.letgo_ms, 1) : 0;
    tb.letgoafter = blocks(t.letgoafter_ms, 0);
    tb.kneesustain = t.kneesustain_ms > 0.0 ? blocks(t.kneesustain_ms, 1) : 0;
    tb.kneeafter = blocks(t.kneeafter_ms, 0);
    tb.tunerate = std::min(1.0, period_ms / t.tune_ms);
    tb.rise = blocks(t.rise_ms, 1);
    tb.dip = blocks(t.dip_ms, 1);
    tb.vote = t.vote_ms > 0.0 ? blocks(t.vote_ms, 1) : 0;
    tb.votes = blocks(t.votes_ms, 1);
    tb.votespan = blocks(t.votespan_ms, 0);
    // The novelty spectra of neighbouring short blocks share most of their window: however short
    // the block, a note's new energy must dominate three of them.
    tb.nov = t.nov_ms > 0.0 ? blocks(t.nov_ms, 3) : 0;
    tb.novlead = blocks(t.novlead_ms, 0);
    // A stamp traced back along the note's new energy lies this far before its decision at most.
    tb.tracedlag = tb.traceback > 0 ? tb.minrun - 1 + tb.traceback + tb.tracelead : tb.maxlag;
    tb.tracedlag = std::max(tb.tracedlag, tb.maxlag);
    tb.blendspan = blocks(t.blendspan_ms, 1);
    tb.attack = blocks(cattack_ms, 1);
}
// The blocks of the defaults at the default period, before any reset.
const bool cconverted = (convert(), true);

const tsegtuning& tuned() { return tt; }

// ---- reading the state ----

bool sounding() { return st.phase == seg_sounding || st.phase == seg_away; }

// The block taken k blocks before the newest (ago(0) is the newest), for k < npast.
const tpast& ago(int k) { return st.past[((st.head - 1 - k) % cmaxhistory + cmaxhistory) % cmaxhistory]; }

// Whether ago(k) is held and was taken at or after the block that decided the sounding note.
bool sincedecided(int k) { return k < st.npast && ago(k).block >= st.note.decided; }

uint8_t nearest(double pitch) { return static_cast<uint8_t>(std::clamp<long>(std::lround(pitch), 0, 127)); }

// A second period names a note when it lies this near it, in semitones: nearer than the
// estimate must, as the dips of a tone's own structure can fall between two notes.
constexpr double caltnear = 0.4;

// Three periods of a note: an octave and a fifth below it, in semitones.
const double csub3 = 12.0 * std::log2(3.0);

// Whether a block's second period is deep enough to count.
bool hasalt(const tsegin& b) { return b.alt > 0.0 && b.alt_depth < tuned().altdepth; }

// Whether a note's sound could read as note c: c is the note, an octave of it, or an octave
// and a fifth away (three periods).
bool couldread(uint8_t n, uint8_t c) {
    const int apart = int{n} - int{c};
    return apart % 12 == 0 || apart == 19 || apart == -19;
}

// Whether a reading of note c is the ring of the note a young note begun by a vote replaced.
bool ringsfromvote(uint8_t c) {
    return st.vote.voted && st.newest - st.note.decided <= tb.settle && couldread(st.vote.replaced, c);
}

// Whether the tail of a note let go may still ring: nothing sounds since, and it was let go
// within the history's blocks.
bool tailrings() { return !sounding() && st.letgonote >= 0 && st.newest - st.letgoat < tb.history; }

// Whether a block reads note c other than the sounding note: its estimate (away from the
// sounding note), or its second period, which may also lie an octave below (the new voice's
// double period, where it repeats better).
bool reads(const tsegin& b, uint8_t c, bool& asestimate) {
    asestimate = b.voiced && std::fabs(b.pitch - st.note.note) >= tuned().keep && std::fabs(b.pitch - c) < 0.5;
    if (asestimate) return true;
    if (!hasalt(b)) return false;
    return std::fabs(b.alt - c) < caltnear || std::fabs(b.alt + 12.0 - c) < caltnear;
}

// The block a note whose pitch first held at `first` began in: the block of the largest rise
// of the level just before or at it, when that rise is large enough, else `first` itself, less
// the lead. The stamp itself comes no earlier than the longest lag allows, but the note's
// loudest level so far (its velocity) is taken from here.
int32_t onsetblock(int32_t first) {
    int32_t best = first;
    double bestrise = tuned().onset_db;
    for (int k = 0; k + 1 < st.npast; ++k) {
        const tpast& b = ago(k);
        if (b.block > first) continue;
        if (b.block < first - tb.lookback) break;
        const double rise = b.in.level_db - ago(k + 1).in.level_db;
        if (rise >= bestrise) {
            bestrise = rise;
            best = b.block;
        }
    }
    return best - tb.lead;
}

// Whether a block's new energy names note c: c itself, a neighbour (the salience's grid of
// semitones splits a note tuned between two) or an octave (a low note's fundamental, or its
// second harmonic, holds its new energy first).
bool novnames(uint8_t n, uint8_t c) {
    const int apart = std::abs(int{n} - int{c});
    return n != 0 && (apart <= 1 || apart == 12);
}

// The block a note whose pitch first held at `first` began in, followed back along its own new
// energy: the partials of a note entering legato, under a room's ring, or swelling in, rise in
// the spectrum some blocks before the estimate reads its period, and the blocks whose novelty
// names the note, in a row up to `first` (up to the trace's time before it, and after the
// sounding note's own stamp), began it `lead` blocks before the earliest of them, or at the
// last block under the level gate between, where it came out of silence. `stamp`
// (from the level's rise) where that lies earlier. Only the file's stamp goes back so: the
// segmentation counts the note from `stamp` (its level, its age, its attack's loudness).
int32_t tracedonset(int32_t first, uint8_t note, int32_t stamp, int lead) {
    stamp = std::max(stamp, st.newest - tb.maxlag);
    if (tb.traceback <= 0) return stamp;
    int32_t earliest = first + 1;
    for (int k = 0; k < st.npast; ++k) {
        const tpast& b = ago(k);
        if (b.block > first) continue;
        if (b.block < first - tb.traceback || (sounding() && b.block - lead <= st.note.onset)) break;
        if (novnames(b.in.nov_note, note))
            earliest = b.block;
        else if (b.block < first)
            break;
    }
    if (earliest > first) return stamp;
    // Out of silence the note began no earlier than the last block under the level gate.
    int32_t from = earliest - lead;
    for (int k = 0; k < st.npast; ++k) {
        const tpast& b = ago(k);
        if (b.block >= earliest) continue;
        if (b.block < from) break;
        if (!(b.in.level_db > pitch_gate_db)) {
            from = b.block;
            break;
        }
    }
    return std::min(stamp, from);
}

// The loudest of the blocks from `from` to the newest: the note's level so far.
double levelsince(int32_t from) {
    double level = -200.0;
    for (int k = 0; k < st.npast; ++k) {
        const tpast& b = ago(k);
        if (b.block < from) break;
        level = std::max(level, b.in.level_db);
    }
    return level;
}

// The first block of the attack of a note stamped at `stamp`: the stamp, where the level rose
// by an onset's rise into it or into the block before (a struck bar's pitch is first read blocks
// after its strike, and its stamp lies within the strike's decay), else the lead after it (the
// rise the note began with, or in legato the first block of its pitch: the lead's blocks still
// hold the note before).
int32_t attackblock(int32_t stamp) {
    for (int k = 0; k + 1 < st.npast; ++k) {
        const tpast& b = ago(k);
        if (b.block > stamp) continue;
        if (b.block < stamp - 1) break;
        if (b.in.level_db - ago(k + 1).in.level_db >= tuned().onset_db) return stamp;
    }
    return stamp + tb.lead;
}

// The card's sample rate, which a pure tone's edge depends on (the default's until told).
double cardrate = cseg_default_rate;

// The file's velocity hears the attack's brightness beside its level: a note played louder is
// brighter (a hammer or a plectrum striking harder, a reed or lips blown harder, a synthesiser's
// filter opened by the velocity), and a key that is merely quieter is not duller. Each dB the
// attack's upper partials stand above `cbright_db` over a pure tone's adds this much to its level;
// `cbright_db` is about the median attack's, so that the median note keeps the level the mapping
// of levels to velocities was fitted to.
constexpr double cbright_weight = 0.3;
constexpr double cbright_db = 7.0;

// The level of the blocks from `from` to `to`, the mean power of their two loudest (of the one,
// where only one is): a note's attack played louder is louder for longer than a single block, a
// strike's spike or a beat, which ranks the notes worse alone. With the mean power of the same
// blocks' edges, heard where each of them has one.
struct tattack {
    double level = -200.0;
    double edge = -200.0;
};
tattack attacklevel(int32_t from, int32_t to) {
    const tsegin* loudest = nullptr;
    const tsegin* next = nullptr;
    for (int k = 0; k < st.npast; ++k) {
        const tpast& b = ago(k);
        if (b.block < from) break;
        if (b.block > to) continue;
        if (!loudest || b.in.level_db > loudest->level_db) {
            next = loudest;
            loudest = &b.in;
        } else if (!next || b.in.level_db > next->level_db) {
            next = &b.in;
        }
    }
    tattack a;
    if (!loudest || loudest->level_db <= -200.0) return a;
    auto mean = [](double x, double y) {
        return 10.0 * std::log10((std::pow(10.0, x / 10.0) + std::pow(10.0, y / 10.0)) / 2.0);
    };
    const bool two = next && next->level_db > -200.0;
    a.level = two ? mean(loudest->level_db, next->level_db) : loudest->level_db;
    if (loudest->edge_db > -200.0 && (!two || next->edge_db > -200.0))
        a.edge = two ? mean(loudest->edge_db, next->edge_db) : loudest->edge_db;
    return a;
}

// The loudness of an attack of note `note` for its velocity: its level, and where its edge is
// heard, its brightness (the edge less the level, less a pure tone's: a sine's steps from sample
// to sample are 2 sin(pi f / rate) of it, so that 0 dB is a sine at any pitch and rate).
double attackloudness(const tattack& a, uint8_t note) {
    if (a.level <= -200.0 || a.edge <= -200.0) return a.level;
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const double step = 2.0 * std::sin(std::numbers::pi * std::min(f0 / cardrate, 0.5));
    const double bright = a.edge - a.level - 20.0 * std::log10(step);
    return a.level + cbright_weight * (bright - cbright_db);
}

// Whether block ago(k) of a young note is a hole in its level: a single block far under both
// its neighbours. A sung note's level can drop so for a block as its attack settles, its pitch
// holding throughout; a gap between two attacks lasts longer, or falls gradually as a release.
bool hole(int k) {
    if (k < 1 || k + 1 >= st.npast || ago(k).block - st.note.onset > tb.settle) return false;
    const double level = ago(k).in.level_db;
    const double h = tuned().hole_db;
    return level <= ago(k - 1).in.level_db - h && level <= ago(k + 1).in.level_db - h;
}

// The bottom of a dip at ago(k), in the level or the edge level (`value`), for a rise since
// the decision to count from: ago(k) itself, or where the level has a hole there, the higher
// of it and the blocks before it, the dip's blocks in all.
double dipat(int k, double tsegin::*value) {
    double dip = ago(k).in.*value;
    const int need = hole(k) ? tb.dip : 1;
    for (int j = 1; j < need && sincedecided(k + j); ++j) dip = std::max(dip, ago(k + j).in.*value);
    return dip;
}

// The spread of the sounding note's colour (how far its edge lies under its level) since it was
// decided, the newest blocks with it. A string's upper partials fade faster than its
// fundamental and come back when it is struck again; a reed's or a bow's move with the
// breath and the bow. A steady tone's colour holds (a whistle's, a square lead's, nearly a
// sine): its edge follows its level and tells nothing the level does not. Where an edge is not
// heard the colour is unknown, and counts as changed.
constexpr double cnoedge_db = -199.0;  // an edge at or under this is none heard

double colourspread() {
    double lo = st.note.edge.colourlo, hi = st.note.edge.colourhi;
    for (int k = 0; k <= 2 && sincedecided(k); ++k) {
        const tsegin& in = ago(k).in;
        if (in.edge_db <= cnoedge_db) return 200.0;
        lo = std::min(lo, in.level_db - in.edge_db);
        hi = std::max(hi, in.level_db - in.edge_db);
    }
    return hi - lo;
}

// The bottom of the dip the newest block may rise from: the first block of the quietest level
// among the rise's blocks before it since the decision (-1: none).
int dipbottom() {
    int j = -1;
    for (int k = 1; k <= tb.rise && sincedecided(k); ++k)
        if (j < 0 || ago(k).in.level_db <= ago(j).in.level_db) j = k;
    return j;
}

// A synthesiser's lead of two oscillators a little apart, or a tone with a chorus, beats: its
// fundamental cancels now and then, and its level sinks over some blocks into a dip and comes
// back as fast as a strike's, while the upper partials, beating each at its own rate, keep the
// edge where it was. A player's dip (a breath, a bow, a string damped and struck again) takes
// the edge down with the level. Whether the level sank into the dip at ago(j) so, over the
// blocks before its bottom: from the loudest of them to one after it, by the beat's dB at
// least, its edge by less than a quarter of that (a bowed note's release, whose edge
// fluctuates, may lag its level by half), the dip's own last fall, where the edge drops too,
// perhaps after; and the newest block no louder than that loudest by as much: a beat comes
// back to where it sank from, a strike may leap far over it (a piano's release sinks as a beat
// does before the hammer falls again). Where no edge is heard nothing is a beat.
constexpr int cbeatblocks = 5;      // the blocks before a dip's bottom looked back on (80 ms)
constexpr double cbeatedge = 0.25;  // the share of the level's sink a beat's edge follows at most

// Whether the level sank from a to b as a beat's does: by `least` dB at least, the edge, heard
// at b, by under a quarter of that.
bool sankasbeat(const tsegin& a, const tsegin& b, double least) {
    const double fall = a.level_db - b.level_db;
    return b.edge_db > cnoedge_db && fall >= least && a.edge_db - b.edge_db < cbeatedge * fall;
}

bool beat(int j) {
    const double least = tuned().beat_db;
    if (!(least > 0.0) || j < 0 || !sincedecided(j + 1)) return false;
    int top = j + 1;
    for (int k = j + 2; k <= j + cbeatblocks && sincedecided(k); ++k)
        if (ago(k).in.level_db > ago(top).in.level_db) top = k;
    const tsegin& a = ago(top).in;
    if (a.edge_db <= cnoedge_db || ago(0).in.level_db > a.level_db + least) return false;
    for (int k = j + 1; k < top; ++k)
        if (sankasbeat(a, ago(k).in, least)) return true;
    return false;
}

// A string plucked again soon has decayed little: a short note's edge may lie only 1 to 2 dB
// under its loudest when the next pluck comes (a guitar's notes of 150 ms), and has decayed
// once it lies half a steady note's wobble under it; an edge nearer its loudest may still be
// its attack's.
constexpr double cpluckdecay = 0.5;  // the share of a steady note's wobble a decayed edge lies under its loudest

// A note that has only decayed since it was decided, its edge rising within the newest two
// blocks out of a dip at least as deep as the rise, or, where the string is plucked again
// before its edge has decayed that far (a guitar's quick repeats, 4 dB down in 150 ms), out of
// a dip a steady note's wobble under its loudest to more than that over it. A blown or bowed
// note's breath may swell its edge too slowly to waver from one block to the next, and then
// dip and rise as fast as a string struck again: once the edge has risen more than a steady
// note's, the dip must lie that much further down, and under the loudest edge of the newest
// blocks, not of the whole note (in a diminuendo the note's own decline is no dip).
bool struckagain() {
    const tsegtuning& t = tuned();
    const tdecay& edge = st.note.edge;
    if (!(t.strike_db > 0.0) || edge.wobble > t.steady_db) return false;
    int low = 0;  // the quietest edge of the newest block and the two before
    for (int k = 1; k <= 2 && sincedecided(k); ++k)
        if (ago(k).in.edge_db < ago(low).in.edge_db) low = k;
    if (low == 0) return false;
    const double dip = dipat(low, &tsegin::edge_db);
    const double rise = ago(0).in.edge_db - dip;
    double heard = edge.heard;
    double deeper = 0.0;
    if (edge.rose > t.steady_db) {
        deeper = edge.rose - t.steady_db;
        heard = -200.0;
        for (int k = 3; sincedecided(k); ++k) heard = std::max(heard, ago(k).in.edge_db);
    }
    // A string plucked again soon after, its edge not yet far down, rises over its loudest.
    const bool under = dip <= heard - deeper - t.strike_db;
    const bool over = st.newest - st.note.decided > tb.settle && edge.rose <= t.steady_db &&
                      dip <= heard - cpluckdecay * t.steady_db && ago(0).in.edge_db >= heard + t.steady_db;
    return rise >= t.strike_db && (under || over) && colourspread() >= t.colour_db && !beat(dipbottom());
}

// A note whose level fell at once into a dip and rises out of it again: a breath tongued, a
// bow changed, a string damped and plucked again, where the sound stops for a moment and the
// new attack grows more slowly than the old note ended (a cello's bow change falls 10 dB in a
// block and takes 100 ms and more to rise again by as much, under the level's re-attack). The
// level fell by the gap's dB within the two blocks before the dip's bottom, from where it held
// (the three blocks before those within a steady note's wobble of it: a voice's flutter and a
// young note's attack waver more), and the newest block rises the gap's rise out of it. A beat
// sinks over the blocks before (see beat()), and a steady tone's flutter (a whistle's) holds
// its colour: neither is a gap. Without an edge heard, which tells them apart, a dip is left to
// the level's re-attack. The strike is stamped where the fall began.
constexpr int cgapheld = 3;  // the blocks before the fall that held its level (48 ms)

int32_t gapstrike() {
    const tsegtuning& t = tuned();
    if (!(t.gap_db > 0.0)) return -1;
    const int j = dipbottom();
    if (j < 0 || !sincedecided(j + 2 + cgapheld)) return -1;
    const double bottom = ago(j).in.level_db;
    const double top = std::max(ago(j + 1).in.level_db, ago(j + 2).in.level_db);
    if (top - bottom < t.gap_db) return -1;
    for (int k = j; k <= j + 2 + cgapheld; ++k) {
        if (ago(k).in.edge_db <= cnoedge_db) return -1;
        if (k > j + 2 && std::fabs(ago(k).in.level_db - top) > t.steady_db) return -1;
    }
    if (ago(0).in.level_db - bottom < t.gaprise_db) return -1;
    if (colourspread() < t.colour_db) return -1;
    return ago(j + 1).block;
}

// A bar struck while the last one still rings (a vibraphone's, a marimba's, its damper just
// fallen) sounds with it for a while, and the period of the two together lies between theirs:
// the estimate glides from the last note to the new one over a few blocks, through the notes
// between, which would hold long enough to be notes. Their own partials are not what is new in
// the spectrum: the new bar's are. A reading between the note the new energy names (in this
// block and the one before) and a note near it read for two blocks at least just before (the
// blocks between on the same way, within the span a glide takes), since a strike, is the new
// note. A note the salience cannot name (out of its range) leaves it nothing to say, and without
// a strike (a wind's or a bow's legato, a slide) the new energy alone names no note here.
constexpr int cblendfrom = 2;  // the blocks in a row the note before the glide was read in

uint8_t blendof(const tsegin& in) {
    const tsegtuning& t = tuned();
    if (!(t.blend > 0.0) || !in.voiced || in.nov_note == 0 || in.nov_ratio < t.blend || st.npast == 0) return 0;
    const int c = nearest(in.pitch);
    const int v = in.nov_note;
    const int short_ = v - c;  // how far the reading lies short of the new note
    if (c < csal_low || c > csal_high || short_ == 0 || ago(0).in.nov_note != v) return 0;
    const int span = tb.blendspan + cblendfrom;
    // Back over the glide (readings on the way from the note before, or of the new note) to
    // the note before: the first read in cblendfrom blocks in a row. A reading beyond the new
    // note is no glide to it.
    int from = -1, run = 0;
    for (int k = 0; k < st.npast && k < span && run < cblendfrom; ++k) {
        const tsegin& p = ago(k).in;
        if (!p.voiced) break;
        const int o = nearest(p.pitch);
        const int past = v - o;
        if (past != 0 && (past > 0) != (short_ > 0)) return 0;
        if (std::abs(past) <= std::abs(short_)) continue;
        run = o == from ? run + 1 : 1;
        from = o;
    }
    if (run < cblendfrom || std::abs(v - from) > static_cast<int>(t.blendnear)) return 0;
    // The strike: a mallet's click, the edge rising out of the last bar's ring within two blocks
    // by that much more than the level (a voice's or a bow's attack rises in both alike).
    auto bright = [](const tsegin& b) { return b.edge_db - b.level_db; };
    double colour = bright(in);
    for (int k = 0; k + 1 < st.npast && k < span; ++k) {
        if (colour - std::min(bright(ago(k).in), bright(ago(k + 1).in)) >= t.blendstrike_db)
            return static_cast<uint8_t>(v);
        colour = bright(ago(k).in);
    }
    return 0;
}

// ---- the block as the rules see it ----

struct tsegblock {
    int32_t block;
    const tsegin& in;  // the estimate named against the performance's tuning
    double measured;   // its pitch as measured
    bool faded;        // the sounding note has faded far under its loudest: no block of
                       // it is on the note, though its tail still rings
    bool onnote;       // the block is the sounding note's: its pitch, an octave misread, or
                       // the ring of the note a vote replaced
    bool octaveoff;    // ... read an octave off (or at three or four times its period)
    bool ringing;      // ... the ring of the note a vote replaced
    // What the sub-records become in a block the rules let pass (on the note or away).
    tsegstrike strike;
    bool flipped;
    tsegcand cand;
    double floordb;
    double letgofloor;
};

enum tsegact : uint8_t {
    act_letgo,    // the sounding note was let go: it ends where its fall began
    act_restart,  // the sounding note ends and another (or the same, struck again) begins
    act_keep,     // the block is the sounding note's
    act_change,   // away from the sounding note, a new pitch has held: it ends, that begins
    act_end,      // away from the sounding note too long: it ends
    act_away,     // away from the sounding note, within the hold
    act_begin,    // nothing sounds and a new pitch has held: it begins
    act_wait,     // nothing sounds, nothing decided
};

struct tsegdecision {
    tsegact act = act_wait;
    uint8_t note = 0;       // the note beginning
    int32_t at = 0;         // the block it is stamped at
    int32_t offat = 0;      // the block the note ending is stamped at (act_change, act_end)
    bool voted = false;     // a restart by a vote: the old note rings on
    bool keepcand = false;  // a restart that leaves a new pitch holding as it is
    bool held = false;      // a restart of a note the block was on (struck again): the block
                            // is the old note's first
    int32_t from = 0;       // the block the note beginning is written from, at or before `at`
                            // (tracedonset; it may lie further back than the lag) ...
    bool traced = false;    // ... when traced
    bool tail = false;      // a let-go read back through a room's tail (rule_tail): as far as traced
};
// A decision whose note-on is written from where its new energy began.
tsegdecision traced(tsegdecision d, int32_t first, int lead = tb.tracelead) {
    d.from = tracedonset(first, d.note, d.at, lead);
    d.traced = true;
    return d;
}

using tsegrule = bool (*)(const tsegblock&, tsegdecision&);

// The block a note ends at whose sound stopped at `at`: the end lead before it, after the
// note's own stamp. A key let go, a breath or a bow stopped leave a release that still reads
// the note for a block or more, and its level falls from the block before the first that shows it.
int32_t endbefore(int32_t at) { return std::max(st.note.onset + 1, std::min(at, at - tb.endlead)); }

// The block a note ends at that was away since `away`: where it left while still sounding near
// its loudest, the end lead before it; where it had faded into its tail (a struck bar's, a
// plucked string's decay), `away` itself: there the note sounded until it was left.
int32_t endstamp(int32_t away) { return st.note.leftat < st.note.peak - tuned().endnear_db ? away : endbefore(away); }

// How far under its loudest the sounding note is over. A struck bar or a plucked string rings
// on, decaying from its strike, well under its loudest while its pitch still reads clearly: its
// key is still held, and it ends where its ring fades further, at a knee or when its pitch is
// lost. A blown, bowed or sung note's level moves (a breath, a bow, a vibrato raise it from
// block to block); one that has fallen this far is a release read on.
bool rings() {
    const tsegtuning& t = tuned();
    return t.ring_db > 0.0 && st.note.uprise <= t.steady_db && st.note.youngfall >= t.ringfall_db;
}

double releasedepth() { return rings() ? std::max(tuned().release_db, tuned().ring_db) : tuned().release_db; }

// The let-go and knee rules read the level over a fall step, about the default block's length:
// at a shorter block the level of the step's blocks together (a short block's own level wavers
// more from one block to the next, under a low note's period it follows the wave), compared with
// the step before it, so that the rules mean the same falls over the same times at any block.
double steplevel(int k) {
    if (tb.fallstep == 1) return ago(k).in.level_db;
    double power = 0.0;
    for (int i = k; i < k + tb.fallstep; ++i) power += std::pow(10.0, ago(i).in.level_db / 10.0);
    return 10.0 * std::log10(power / tb.fallstep);
}

// Whether the newest let-go span is a steady fall: every step at the let-go rate or faster under
// the step before.
bool steadyfall() {
    for (int k = 0; k + tb.fallstep <= tb.letgo; ++k)
        if (!(steplevel(k) <= steplevel(k + tb.fallstep) - tb.letgofall)) return false;
    return true;
}

// How far the level must fall over a knee's span. A held note's release in a room leaves a
// tail a few dB under the note once the direct sound has stopped, and its knee falls less
// than a soundfont's release does; a ringing note (rings()) decays from its strike, its
// strings beating or its bar's partials fading at their own rates, and a smaller fall there
// is its ring's own.
double kneedepth() { return rings() ? tuned().kneefall_db : tuned().kneeheld_db; }

// Whether the newest let-go span is a knee: the level leaves the note's sustain at once (the
// span's first step falls by the knee's first step, its first half by the knee's share of the
// whole fall) and falls by the knee's fall over the span, no step louder than the one before,
// where over the sustain's blocks before it the level fell at most the knee's share of the span's
// rate. A soundfont's release, a room's tail once the direct sound has stopped, a string damped:
// a fall faster than the sustain's, however uneven its blocks. A struck or plucked note's own
// decay falls as fast before the span as within it, and is no knee; nor is a flutter's dip at
// the span's end, after a gentle decline.
bool kneefall() {
    const tsegtuning& t = tuned();
    const int n = tb.letgo;
    const int s = tb.fallstep;
    if (tb.kneesustain <= 0 || n < 2 * s || st.npast <= n + tb.kneesustain + s - 1) return false;
    for (int k = 0; k + s <= n; ++k)
        if (steplevel(k) > steplevel(k + s)) return false;
    const double fall = steplevel(n) - steplevel(0);
    if (fall < kneedepth() || steplevel(n) - steplevel(n - s) < t.kneefirst_db) return false;
    if (steplevel(n) - steplevel(n / 2) < t.kneeshare * fall) return false;
    const double before = steplevel(n + tb.kneesustain) - steplevel(n);
    return before / tb.kneesustain <= t.kneebefore * fall / n;
}

// Whether the sustain's blocks before the newest let-go span held within the knee's flat range,
// and the newest step still falls by the knee's first step (a level that drops and then holds,
// a note played softer at once, is no release this soon).
bool sustainheld() {
    if (steplevel(0) > steplevel(tb.fallstep) - tuned().kneefirst_db) return false;
    double lo = 200.0, hi = -200.0;
    for (int k = tb.letgo; k <= tb.letgo + tb.kneesustain && k + tb.fallstep - 1 < st.npast; ++k) {
        lo = std::min(lo, steplevel(k));
        hi = std::max(hi, steplevel(k));
    }
    return hi - lo <= tuned().kneeflat_db;
}

// Whether the newest let-go span is a beat sinking into its dip (see beat()): from the block
// before the span, the level falls by the beat's dB at least at one of its blocks while the
// edge, heard there, has followed it by under a quarter (the dip's own last fall, where the edge
// drops too, may come after). A key let go, a breath or a bow stopped take the edge down with
// the level.
bool sinkingbeat() {
    const double least = tuned().beat_db;
    const tsegin& a = ago(tb.letgo).in;
    if (!(least > 0.0) || a.edge_db <= cnoedge_db) return false;
    for (int k = tb.letgo - 1; k >= 0; --k)
        if (sankasbeat(a, ago(k).in, least)) return true;
    return false;
}

// Whether the newest let-go span lies in a slow beat's sink (a lead's two oscillators a
// fraction of a hertz apart): the level has sunk from the loudest of the blocks before the
// span (up to cbeatblocks back) to the block before it by the beat's dB at least, its edge
// following by under a quarter, where within the span, nearer the dip, the edge follows
// faster (the cancellation takes the fundamental first, then the rest), so that no block of
// the span sinks as a beat's from the block before it (sinkingbeat).
bool slowbeat() {
    const double least = tuned().beat_db;
    if (!(least > 0.0)) return false;
    int top = tb.letgo;
    for (int k = tb.letgo + 1; k <= tb.letgo + cbeatblocks && sincedecided(k); ++k)
        if (ago(k).in.level_db > ago(top).in.level_db) top = k;
    const tsegin& a = ago(top).in;
    if (top == tb.letgo || a.edge_db <= cnoedge_db) return false;
    return sankasbeat(a, ago(tb.letgo).in, least);
}

// The edge's fall, for each dB of the level's, that says a room: upper partials die faster in its
// reverberation than the level does.
constexpr double cedgefollow = 1.0;
// Whether the edge fell from block a to block z as a room's reverberation takes it down.
bool edgefellasinaroom(const tsegin& a, const tsegin& z) {
    return a.edge_db - z.edge_db >= cedgefollow * (a.level_db - z.level_db);
}
// The fall a room's tail must show over the let-go span: `tailfall`, or `tailedge` less where
// the edge fell cedgeroom times as far as the level or more (a short note's reverberation,
// built up under it, keeps its level up as its upper partials die; a breath or a bow eased
// takes the edge down only with the level).
constexpr double cedgeroom = 1.4;
double tailneed(const tsegin& a, const tsegin& z) {
    const tsegtuning& t = tuned();
    const bool edgefell = a.edge_db - z.edge_db >= cedgeroom * (a.level_db - z.level_db);
    return edgefell ? t.tailfall_db - t.tailedge_db : t.tailfall_db;
}
// A note let go as it falls from its top into a room's tail, though the tail stays over the
// note's lowest level since its decision (which a slow attack or a swell left far under its
// top). Once a player stops in a room, the direct sound falls away at once and the
// reverberation decays on under it, slowly and without rising again: read a let-go span back
// (the fall), its first block within the tail's top of the note's loudest, the level falling by
// the tail's fall over it, no step louder than the one before and the newest more slowly than
// the steepest, the edge at least as far as the level (cedgefollow: upper partials die faster
// in a room), the top reached by a rise of at most cswellstep_db a block over the sustain
// before it; and the span since the fall (the tail) nowhere over its lowest before by more
// than ctailrise_db. A tremolo's, a beat's or a caught breath's trough rises again within that
// time, a beat sinking into its null falls faster and faster, a bar's strike rises into its top
// at once.
constexpr double cswellstep_db = 3.0;
constexpr double ctailrise_db = 1.5;
bool rule_tail(tsegdecision& d) {
    const tsegtuning& t = tuned();
    const int w = tb.letgo, n = tb.letgo, s = tb.fallstep;
    if (!(t.tailtop_db > 0.0) || rings() || st.npast <= w + n + tb.kneesustain + s) return false;
    if (!sincedecided(w + n + tb.kneesustain)) return false;
    const tsegin& a = ago(w + n).in;
    const tsegin& z = ago(w).in;
    if (a.edge_db <= cnoedge_db || z.edge_db <= cnoedge_db) return false;
    const double top = steplevel(w + n), bottom = steplevel(w);
    if (top < st.note.peak - t.tailtop_db || top - bottom < tailneed(a, z)) return false;
    double steepest = 0.0;
    for (int k = w; k + s <= w + n; ++k) {
        const double step = steplevel(k + s) - steplevel(k);
        if (step < 0.0) return false;
        if (k > w) steepest = std::max(steepest, step);
    }
    if (!(steplevel(w + s) - bottom < steepest)) return false;
    if (!edgefellasinaroom(a, z)) return false;
    for (int k = w + n; k < w + n + tb.kneesustain; ++k)
        if (steplevel(k) > steplevel(k + 1) + cswellstep_db) return false;
    double lowest = bottom;
    for (int k = w - 1; k >= 0; --k) {
        if (steplevel(k) > lowest + ctailrise_db) return false;
        lowest = std::min(lowest, steplevel(k));
    }
    const int32_t first = ago(w + n - 1).block;
    if (first - st.note.onset < tb.kneeafter) return false;
    d = tsegdecision{act_letgo, 0, 0, endbefore(first)};
    d.tail = true;
    return true;
}

// Where the sounding note's player stopped, as the next note begins at `off` (the block its
// new energy began, or the sounding note's own end where it was left first): in a room the
// reverberation fills a short gap between two notes, the note's pitch reading on through it
// until the next one enters, its level falling from the note's top less than a let-go's fall
// and unevenly. Over the blocks a traced stamp may reach back before `off` (since the note's
// decision), take the loudest: where the last blocks (cgapend of them) lie `gapfall` under it
// and the edge has fallen at least as far from there (upper partials die faster in a room),
// the note ends where its level went under the loudest by cgapdrop_db for good. A legato
// change keeps its level up to the next note's entry, a ringing note decays as a ring, and
// each ends where it did. Where a vote names the next note (`frompeak`: it enters under the
// sounding one, which rings on), the top must lie within cgappeak_db of the note's loudest:
// a note in a room builds up to its end, a bar or a plucked string, its level wavering on a
// motor or a beat, has decayed from its strike long before the next enters.
constexpr int cgapend = 2;
constexpr double cgappeak_db = 1.0;
constexpr double cgapdrop_db = 2.0;
int32_t gapstop(int32_t off, bool frompeak = false) {
    const tsegtuning& t = tuned();
    if (!(t.gapfall_db > 0.0) || rings()) return off;
    const int last = st.newest - off + 1;
    if (last < 1 || last >= st.npast || ago(last).block != off - 1) return off;
    int reach = last;
    while (reach + 1 < st.npast && reach + 1 <= tb.tracedlag && sincedecided(reach + 1) &&
           ago(reach + 1).block - st.note.onset >= tb.kneeafter)
        ++reach;
    if (reach < last + cgapend) return off;
    int top = reach;
    for (int k = reach; k >= last + cgapend; --k)
        if (ago(k).in.level_db > ago(top).in.level_db) top = k;
    double endlevel = -200.0;
    for (int k = last; k < last + cgapend; ++k) endlevel = std::max(endlevel, ago(k).in.level_db);
    const tsegin& a = ago(top).in;
    const tsegin& z = ago(last).in;
    const double fall = a.level_db - endlevel;
    if (frompeak && a.level_db < st.note.peak - cgappeak_db) return off;
    if (fall < t.gapfall_db || a.edge_db <= cnoedge_db || z.edge_db <= cnoedge_db) return off;
    if (!edgefellasinaroom(a, z)) return off;
    int under = last;
    while (under + 1 < top && ago(under + 1).in.level_db < a.level_db - cgapdrop_db) ++under;
    return std::min(off, endbefore(ago(under).block));
}

// A note let go: its level has fallen for the let-go time, steadily (every block at the let-go
// rate or faster) or at a knee, the first of those blocks long enough after its stamp. A held,
// blown or bowed note keeps its level, a struck or plucked one decays more slowly than that once
// past its attack and wavers on the way (beats, a vibrato); a key let go, a breath or a bow
// stopped, a string damped fall at once. Without this the note lasts through its release until
// the tail fades under its loudest or loses its pitch, some 60 ms and more after it ended. A
// tremolo, or voices beating, fall and rise again, each fall into a trough as deep as the ones
// before: a fall is a release only where it goes under the note's lowest level since its
// decision. A slow attack, or a swell, still rising after the decision, may be let go at its end;
// a tremolo's first trough is within the let-go time of its stamp. A short note may be let go at
// a knee sooner, where it had held its level before it and still falls: a struck bar's or a
// piano's decay from the rounded top of its attack is no sustain, and keeps the let-go time.
bool rule_letgo(const tsegblock&, tsegdecision& d) {
    if (!sounding() || tb.letgo <= 0 || st.npast < tb.letgo + 2 * tb.fallstep - 1) return false;
    if (rule_tail(d)) return true;
    if (ago(0).in.level_db > st.note.low - tuned().letgounder_db || sinkingbeat() || slowbeat()) return false;
    const int32_t first = ago(tb.letgo - 1).block;
    const int32_t after = first - st.note.onset;
    const bool late = after >= tb.letgoafter;
    if (!(late && steadyfall()) && !((late || (after >= tb.kneeafter && sustainheld())) && kneefall())) return false;
    d = tsegdecision{act_letgo, 0, 0, endbefore(first)};
    return true;
}

// As one note gives way to the next in a choir, the old one rings on under the new one's slow
// entry, and for a few blocks the estimate reads the old note, the period of the mixture or an
// octave, and the new pitch only now and then, too seldom to hold; the second period, beside
// the old note's, reads the new one in some blocks more (or the octave below it). While a note
// sounds, a note read (as the estimate or the second period, once at least as the estimate) in
// enough of the vote's blocks, this one included, begins at the first of them (stamped as a
// new note's first block is). While a note begun so is young, the note it replaced and what
// that could be read as are no candidates: that note rings on.
// A note the sounding one could be read as (an octave, or three periods) is left to the rules
// below, and so is a level that fell or rose far over those blocks and the span before: the gap
// and the attack of a detached note, or a struck one, where the new pitch holds from its attack
// and the vote would take the attack's transient for a note.
bool rule_vote(const tsegblock& b, tsegdecision& d) {
    if (tb.vote <= 0 || !sounding() || b.faded) return false;
    const tsegin& in = b.in;
    double top = in.level_db;
    double low = in.level_db;
    for (int k = 1; k < tb.vote + tb.votespan && k < st.npast; ++k) {
        top = std::max(top, ago(k).in.level_db);
        low = std::min(low, ago(k).in.level_db);
    }
    if (top - low >= tuned().votefall_db) return false;
    uint8_t cands[2];
    int nc = 0;
    if (in.voiced) cands[nc++] = nearest(in.pitch);
    if (hasalt(in)) cands[nc++] = nearest(in.alt);
    const uint8_t snote = st.note.note;
    for (int i = 0; i < nc; ++i) {
        const uint8_t c = cands[i];
        if (couldread(snote, c) || ringsfromvote(c)) continue;
        int count = 0;
        int estimates = 0;     // of them read as the estimate
        int32_t at = b.block;  // the first of them
        for (int k = 0; k < tb.vote && k < st.npast && ago(k).block > st.note.onset; ++k) {
            bool asestimate = false;
            if (!reads(ago(k).in, c, asestimate)) continue;
            ++count;
            if (asestimate) ++estimates;
            at = ago(k).block;
        }
        // A fifth below the sounding note is where a tone with a strong second harmonic
        // repeats as well (one and a half periods), and where its second period often lies:
        // there the estimate must read the new note twice.
        if (count >= tb.votes && estimates >= (int{snote} - int{c} == 7 ? 2 : 1)) {
            d = traced(tsegdecision{act_restart, c, onsetblock(at), 0, true, false}, at);
            return true;
        }
    }
    return false;
}

// The voiced blocks of the history from `from` blocks back: how many, and how clearly they
// repeated at their periods, summed.
struct tclarity {
    double sum = 0.0;
    int n = 0;
};
tclarity voicedclarity(int from) {
    tclarity c;
    for (int k = from; k < st.npast; ++k)
        if (ago(k).in.voiced) {
            c.sum += ago(k).in.clarity;
            ++c.n;
        }
    return c;
}

// Whether the sound of late is an ensemble's: its voiced blocks of the history repeated, on
// average, less clearly than a single tone does, and the sounding note's edge has risen from
// one block to the next since it was decided (its voices beat). Voices a few cents apart beat,
// and the period they share is unclear; a solo instrument's stays clearer.
bool chorused() {
    const double under = tuned().chorus;
    // A struck or plucked note, which only decays, repeats less clearly as it fades: no ensemble.
    if (!(under > 0.0) || st.note.edge.wobble <= tuned().steady_db) return false;
    const tclarity c = voicedclarity(0);
    return c.sum < under * c.n;
}

// A note entering under the sounding one's ring (or under the tail of one let go): its harmonics hold the new energy of the
// spectrum for the novelty's blocks in a row, while the estimate still names the old note. It
// begins a little before its novelty began (written from where weaker new energy named it
// before, tracedonset). In an ensemble the old note's voices ring on
// longer and the new ones enter one by one, so that the new note holds less of the new energy
// over the others: there a smaller ratio does.
bool rule_novelty(const tsegblock& b, tsegdecision& d) {
    if (tb.nov <= 0 || !(sounding() || tailrings()) || b.faded || b.block - st.note.onset < tb.minrun) return false;
    const uint8_t c = b.in.nov_note;
    if (c == 0 || c == st.note.note || couldread(st.note.note, c)) return false;
    if (st.vote.voted && b.block - st.note.decided <= tb.settle && couldread(st.vote.replaced, c)) return false;
    const tsegtuning& t = tuned();
    const double ratio = chorused() ? t.novchorus : t.novratio;
    auto strong = [&](const tsegin& x) { return x.nov_note == c && x.nov_ratio >= ratio && x.nov_share >= t.novshare; };
    int run = 0;
    for (int k = 0; k < st.npast && run < tb.nov && strong(ago(k).in); ++k) ++run;
    if (run < tb.nov) return false;
    int32_t at = ago(run - 1).block;
    for (int k = run; k < st.npast && k < tb.maxlag + 1 && ago(k).in.nov_note == c; ++k) at = ago(k).block;
    d = traced(tsegdecision{act_restart, c, at - tb.novlead, 0, true, false}, at, tb.novlead);
    return true;
}

// A young note is named by its attack, the least steady part of a sound: a voice or an
// ensemble can read its second harmonic there. When the pitch then holds an octave lower for
// as long as a new note's must, while the note is still young, that octave is the note: it
// begins again there. (An octave higher is the usual misreading of a settled tone, whose
// fundamental fades as it decays, and stays the note.)
bool rule_octave(const tsegblock& b, tsegdecision& d) {
    if (!b.octaveoff || b.block - st.note.onset > tb.settle) return false;
    const uint8_t o = st.note.octnote;
    if (st.note.octrun < tb.minrun || int{st.note.note} - int{o} != 12) return false;
    d = tsegdecision{act_restart, o, b.block - st.note.octrun + 1 - tb.lead, 0, false, true};
    return true;
}

// A young note whose pitch then holds an octave higher, as long as a new note's must, and
// repeats there more clearly than it did at its own pitch, was named by its entry: in legato
// the last note's ring and the new one's entry together repeat at the new one's double period,
// and a reed's or a plucked string's first blocks can read there before its own period holds.
// It is the octave above, from its own stamp (the file writes the octave alone, see
// misreadheld()). A reed whose fundamental lies far under its second harmonic reads the
// octave above less clearly than its entry read the note, and stays the note; so does a settled
// tone, read an octave higher as its fundamental fades.
bool rule_octaveup(const tsegblock& b, tsegdecision& d) {
    if (!b.octaveoff || b.block - st.note.onset > tb.settle) return false;
    const uint8_t o = st.note.octnote;
    if (int{o} - int{st.note.note} != 12 || st.note.octrun < tb.minrun) return false;
    double own = 0.0, up = 0.0;
    int nown = 0, nup = 0;
    for (int k = 0; k < st.npast && ago(k).block >= st.note.onset; ++k) {
        const tsegin& in = ago(k).in;
        if (!in.voiced) continue;
        const uint8_t c = nearest(in.pitch);
        if (c == st.note.note) own += in.clarity, ++nown;
        if (c == o) up += in.clarity, ++nup;
    }
    if (nown == 0 || nup == 0 || up / nup <= own / nown) return false;
    d = tsegdecision{act_restart, o, b.block - st.note.octrun + 1 - tb.lead, 0, false, true};
    return true;
}

// A jump of the level within the pitch strikes the note again, at the block of the jump, once
// the pitch has held as long as a new note's must (it may also be the attack of the next note
// while the estimate still follows the last one). A strike whose blocks read the octave above
// more often than not is that octave (a melody's leap of an octave, sung legato, which the
// estimate follows at once).
bool rule_restrike(const tsegblock& b, tsegdecision& d) {
    if (!b.onnote || !b.strike.pending || b.strike.run < tb.minrun) return false;
    const uint8_t n = 2 * b.strike.up > b.strike.run ? static_cast<uint8_t>(st.note.note + 12) : st.note.note;
    d = tsegdecision{act_restart, n, b.strike.at, 0, false, false, true};
    return true;
}

bool rule_onnote(const tsegblock& b, tsegdecision& d) {
    if (!b.onnote) return false;
    d = tsegdecision{act_keep};
    return true;
}

// Away from the sounding note, a new pitch that has held as long as a note's must is the next
// note: the old one ends where it was left, or where the new one began if that came first.
bool rule_change(const tsegblock& b, tsegdecision& d) {
    if (!sounding() || !b.cand.holding || b.cand.run < tb.minrun || b.cand.note == st.note.note) return false;
    const int32_t since = endstamp(st.note.away == 0 ? b.block : st.note.awaysince);
    const int32_t at = onsetblock(b.cand.first);
    d = traced(tsegdecision{act_change, b.cand.note, at, std::min(since, at)}, b.cand.first);
    return true;
}

// Away from it for longer than the hold, the note ends at the first block away (before it, where
// it stopped near its loudest).
bool rule_end(const tsegblock& b, tsegdecision& d) {
    if (!sounding() || st.note.away + 1 <= tb.hold) return false;
    d = tsegdecision{act_end, 0, 0, endstamp(st.note.away == 0 ? b.block : st.note.awaysince)};
    return true;
}

bool rule_away(const tsegblock&, tsegdecision& d) {
    if (!sounding()) return false;
    d = tsegdecision{act_away};
    return true;
}

// Nothing sounding, a new pitch that has held long enough is a note, from the rise it began at.
bool rule_begin(const tsegblock& b, tsegdecision& d) {
    if (!b.cand.holding || b.cand.run < tb.minrun) return false;
    d = traced(tsegdecision{act_begin, b.cand.note, onsetblock(b.cand.first)}, b.cand.first);
    return true;
}

// The rules in their priority: the first that decides takes the block.
struct tsegrow {
    const char* name;
    tsegrule rule;
};
constexpr tsegrow crules[] = {
    {"octave up", rule_octaveup}, {"let go", rule_letgo},  {"vote", rule_vote},
    {"novelty", rule_novelty},    {"octave", rule_octave}, {"restrike", rule_restrike},
    {"on note", rule_onnote},     {"change", rule_change}, {"end", rule_end},
    {"away", rule_away},          {"begin", rule_begin},
};

// ---- what the sub-records become ----

// The new pitch after this block, off the sounding note (or with none sounding): a new one
// where the pitch moved, none where the block is unvoiced or under the faded note's floor.
tsegcand nextcand(const tsegblock& b, double floordb, bool tail) {
    tsegcand c = st.cand;
    const tsegin& in = b.in;
    if (!in.voiced || in.level_db < floordb || tail) {
        c.holding = false;
        return c;
    }
    if (c.holding && std::fabs(in.pitch - c.pitch) < tuned().keep && nearest(in.pitch) == c.note) {
        ++c.run;
        return c;
    }
    // Back on the candidate's note after a wobble. (This holds in nearly every block the test
    // above passes: only a reading just half a semitone under the note, or clamped to the
    // table's ends, passes that one alone.)
    if (c.holding && std::fabs(in.pitch - c.note) < 0.5) {
        ++c.run;
        return c;
    }
    return tsegcand{true, nearest(in.pitch), in.pitch, b.block, 1};
}

// A rise within the sounding note at the newest block: it strikes the note again once the
// pitch holds.
tsegstrike beginstrike() { return tsegstrike{true, onsetblock(st.newest), 0, 0}; }

// A slow attack (a horn's, a bow's, a lead's level swelling by the expression over 100 to 300 ms)
// is still rising when its note is decided, and may rise by a re-attack's dB within the rise's
// blocks after the decision: that rise continues the note's own attack. It is a swell where it
// rises out of no dip, its bottom at most cswelldip_db under the loudest of the note's blocks
// before it (from the block its attack began in), the level growing from the bottom to the
// newest block, no block more than a steady note's wobble under the one before, and the edge
// rising with the level, by at most cswellburst_db more (a new strike's noise bursts over it).
// A note struck again has sounded over the dip it rises from: the re-strikes measured lie 9 dB
// and more under the note's blocks before, the swells at most 4 dB.
constexpr double cswelldip_db = 6.0;
constexpr double cswellburst_db = 3.0;

bool swelling(int j) {
    if (j < 0) return false;
    const tsegin& bottom = ago(j).in;
    double before = -200.0;
    for (int k = j + 1; k < st.npast && ago(k).block >= st.note.rise; ++k)
        before = std::max(before, ago(k).in.level_db);
    if (before > bottom.level_db + cswelldip_db) return false;
    for (int k = 0; k < j; ++k)
        if (ago(k).in.level_db < ago(k + 1).in.level_db - tuned().steady_db) return false;
    const tsegin& in = ago(0).in;
    return in.edge_db - bottom.edge_db <= in.level_db - bottom.level_db + cswellburst_db;
}

// A steady tone released and played again at once (a synthesiser's lead, its level wavering
// by a tremolo as a string's never does, so that no string's rule applies) sinks over some
// blocks into a dip and bursts out of it in one block: its attack's level and edge leap
// together, by less than the level's re-attack asks within the rise's blocks (a lead's release
// sinks 9 dB over 100 ms or more, and the next note rises out of it 8 to 10 dB). A burst is the
// newest block cburst_db over both blocks before it in level, and the edge's strike (`strike`)
// in edge, a while after the decision, out of a dip a release deep (cswelldip_db under the
// note's loudest of late: a tremolo's or a voice's trough lies nearer), in a sound whose colour
// has moved (a whistle's flutter holds it), that is no beat (whose edge holds while the level
// sinks) and no ensemble's (a choir's voices enter and swell one by one).
constexpr double cburst_db = 6.0;

// The loudest level of the note's blocks before ago(j), within the history.
double loudestbefore(int j) {
    double before = -200.0;
    for (int k = j + 1; sincedecided(k) && ago(k).block > st.newest - tb.history; ++k)
        before = std::max(before, ago(k).in.level_db);
    return before;
}

bool burst() {
    if (!sincedecided(2) || st.newest - st.note.decided <= tb.settle) return false;
    const tsegin& in = ago(0).in;
    double level = -200.0, edge = -200.0;
    for (int k = 1; k <= 2; ++k) {
        if (ago(k).in.edge_db <= cnoedge_db) return false;
        level = std::max(level, ago(k).in.level_db);
        edge = std::max(edge, ago(k).in.edge_db);
    }
    const int j = dipbottom();
    if (j < 0) return false;
    const double before = loudestbefore(j);
    return in.level_db - level >= cburst_db && in.edge_db - edge >= tuned().strike_db &&
           before - ago(j).in.level_db >= cswelldip_db && colourspread() >= tuned().colour_db && !beat(j) &&
           !chorused();
}

// A steady tone nearly a sine (a whistle) flutters: its level dips 12 to 15 dB for a block or
// two and comes back to where it dipped from, its colour held throughout, as its edge only
// follows its level; played again, its sound stops for longer and dips further, 17 dB and more
// under the note's loudest of late, and an attack out of a dip may leap over where it dipped
// from. Whether the dip at ago(j) is such a flutter: the colour held within the `colour` row
// since the decision, the dip under cflutter_db beneath the loudest of the note's blocks
// before it (within the history), and the newest block at most cflutterback_db over that.
constexpr double cflutter_db = 16.0;
constexpr double cflutterback_db = 3.0;

bool flutter(int j) {
    if (j < 0 || colourspread() >= tuned().colour_db) return false;
    const double before = loudestbefore(j);
    return before - ago(j).in.level_db < cflutter_db && ago(0).in.level_db <= before + cflutterback_db;
}

// The strike after a block on the note. A strike rises within a few blocks (a struck string or
// a tongued reed within 64 ms); a swell, or the beating of an ensemble's voices a few cents
// apart, may rise as far over a longer time and is the same note, and so is a slow attack
// still swelling within those blocks (see swelling()). A hole of a single block in
// a young note's level (a sung note's attack settling) is no dip to rise from: there the rise
// is counted from the higher of it and the block before, as a gap between two attacks lasts.
// A struck or plucked string only decays, and its pitch holds: a quick rise of its edge (a
// hammer's or a plectrum's noise and the upper partials it renews) is a new strike, though its
// level may rise far less than a swell's need. A bowed, blown or sung note wavers, an ensemble
// reads octaves, and only the larger rise strikes them, or a gap in a level that held. A rise
// out of a beat's dip strikes nothing.
tsegstrike strikeonnote(const tsegblock& b, bool flipped) {
    double low = b.in.level_db;
    for (int k = 1; k <= tb.rise && sincedecided(k); ++k) low = std::min(low, dipat(k, &tsegin::level_db));
    tsegstrike s = st.strike;
    const bool struck = !flipped && struckagain();
    const bool rose = b.in.level_db - low >= tuned().reattack_db && !beat(dipbottom()) && !swelling(dipbottom()) &&
                      !flutter(dipbottom());
    const bool burstout = burst();
    if (!s.pending && b.block - st.note.onset >= tb.minrun) {
        const int32_t gap = gapstrike();
        if (rose || struck || burstout)
            s = beginstrike();
        else if (gap >= 0)
            s = tsegstrike{true, gap, 0, 0};
    }
    if (s.pending && b.octaveoff && int{nearest(b.in.pitch)} - int{st.note.note} == 12) ++s.up;
    if (s.pending) ++s.run;
    return s;
}

// The strike after a block away: a strike waiting for the pitch to hold survives two blocks
// away from it, and may come in them (a hammer's or a plectrum's transient can pull a reading
// aside).
tsegstrike strikeaway(const tsegblock& b) {
    if (sounding() && !st.strike.pending && !st.note.flipped && b.block - st.note.onset >= tb.minrun && struckagain())
        return beginstrike();
    if (sounding() && !st.strike.pending && b.block - st.note.onset >= tb.minrun && burst()) return beginstrike();
    tsegstrike s = st.strike;
    if (st.note.away > 1) s.pending = false;
    return s;
}

// ---- acting on a decision ----

// Stamps go back at most the longest lag from the block that decides them (a traced stamp the
// trace's lag), and never before the last event's.
int32_t clamped(int32_t block, bool traced) {
    block = std::max(block, std::max(st.newest - (traced ? tb.tracedlag : tb.maxlag), st.earliest));
    return st.anystamp && block < st.laststamp ? st.laststamp : block;
}

int32_t ordered(int32_t block, bool traced) {
    block = clamped(block, traced);
    st.laststamp = block;
    st.anystamp = true;
    return block;
}

void emit(bool on, uint8_t note, uint8_t velocity, int32_t block, bool traced = false) {
    if (nsegevents >= cmaxsegevents) return;
    segevents[nsegevents++] = tsegevent{on, note, velocity, ordered(block, traced)};
}

void idle() { st.phase = st.cand.holding ? seg_candidate : seg_silent; }

void noteoff(int32_t block, bool traced = false) {
    if (!sounding()) return;
    emit(false, st.note.note, 0, block, traced);
    idle();
}

// Note d.note begins at d.at: the segmentation counts it from there; its note-on is written from
// there too, or from d.from where the decision traced it further back, and its attack (its
// velocity in the file) counts from `attack`, where it would have been written untraced.
void noteon(const tsegdecision& d, int32_t attack) {
    const uint8_t note = d.note;
    const int32_t block = d.at;
    st.phase = seg_sounding;
    st.vote = tsegvote{};
    st.strike = tsegstrike{};
    st.note = tsegnote{};
    st.note.note = note;
    st.note.onset = block;
    st.note.decided = st.newest;
    st.note.peak = levelsince(block);
    st.note.rise = attackblock(block);
    st.floordb = -200.0;
    st.letgonote = -1;
    st.note.attack = attack;
    // The decision's velocity, the live port's, from the blocks of the attack heard so far.
    const double heard = levelsince(std::max(st.note.rise, block));
    emit(true, note, pitch_velocity(heard > -200.0 ? heard : st.note.peak), d.traced ? d.from : block, d.traced);
}

// The block on the sounding note: a bridged drop-out ends, the tuning learns from a block that
// holds the note's own pitch, and a new pitch holding is forgotten.
void keep(const tsegblock& b) {
    st.note.away = 0;
    st.note.flipped = b.flipped;
    st.strike = b.strike;
    st.cand.holding = false;
    st.phase = seg_sounding;
    if (!b.octaveoff && !b.ringing) {
        st.tuning += tb.tunerate * (b.measured - st.note.note - st.tuning);
        st.tuning = std::clamp(st.tuning, -tuned().tunemax, tuned().tunemax);
    }
    st.note.peak = std::max(st.note.peak, b.in.level_db);
}

// The block away from the sounding note, or with none sounding.
void wander(const tsegblock& b) {
    st.strike = b.strike;
    st.floordb = b.floordb;
    st.letgofloor = b.letgofloor;
    st.cand = b.cand;
    if (sounding()) {
        if (st.note.away == 0) {
            st.note.awaysince = b.block;
            st.note.leftat = st.npast >= 2 ? ago(1).in.level_db : -200.0;
        }
        ++st.note.away;
        st.phase = seg_away;
    } else {
        idle();
    }
}

void apply(const tsegblock& b, const tsegdecision& d) {
    switch (d.act) {
        case act_letgo: {
            const uint8_t last = st.note.note;
            noteoff(d.offat, d.tail);
            st.letgonote = last;
            st.letgoat = st.newest;
            st.letgofloor = b.in.level_db;
            // A new pitch already holding that the tail could not be read as is the next note
            // entering as this one fell: it holds on from its first block.
            if (b.cand.holding && !couldread(last, b.cand.note))
                st.cand = b.cand;
            else
                st.cand.holding = false;
            st.strike.pending = false;
            idle();
            break;
        }
        case act_restart: {
            if (d.held) keep(b);
            const bool keepcand = d.keepcand;
            const tsegcand cand = st.cand;
            const uint8_t last = st.note.note;
            const int32_t attack = clamped(d.at, false);
            const int32_t off = d.traced ? d.from : d.at, stop = d.voted && d.note != last ? gapstop(off, true) : off;
            noteoff(stop, d.traced || stop < off);
            noteon(d, attack);
            st.cand = keepcand ? cand : tsegcand{};
            if (d.voted) st.vote = tsegvote{true, last};
            break;
        }
        case act_keep:
            keep(b);
            break;
        case act_change: {
            wander(b);
            const int32_t attack = clamped(d.at, false);
            const int32_t off = d.traced ? std::min(d.offat, d.from) : d.offat, stop = gapstop(off);
            noteoff(stop, d.traced || stop < off);
            noteon(d, attack);
            st.cand.holding = false;
            break;
        }
        case act_end:
            wander(b);
            noteoff(d.offat);
            break;
        case act_away:
        case act_wait:
            wander(b);
            break;
        case act_begin:
            wander(b);
            noteon(d, clamped(d.at, false));
            st.cand.holding = false;
            break;
    }
}

// ---- the file's events ----

void fileevent(const tsegevent& e) {
    if (nsegfile < cmaxfileevents) segfile[nsegfile++] = e;
}

// The held note-on, its velocity from its attack's blocks heard so far (those before its
// decision among them) and before `next`, the stamp of the event that follows it: the
// decision's, when none of them is. The attack begins where the note's rise came (attackblock),
// not at its stamp: the lead's blocks before the rise hold the tail of the note before, louder
// than a soft note's attack after a loud one. It ends where the next note, or its own end, is
// stamped: a legato note's successor, or a note struck again, rises within it.
void releaseheld(int32_t next) {
    if (!st.held) return;
    st.held = false;
    const int32_t to = std::min(st.heldrise + tb.attack - 1, next - 1);
    const double level = attackloudness(attacklevel(st.heldrise, to), st.heldon.note);
    if (level > -200.0) st.heldon.velocity = pitch_velocity(level);
    fileevent(st.heldon);
}

// Whether the block's decisions end the young note (within the settling time of its stamp) whose
// note-on the file still holds and begin one
// that note was the misreading of: the new note's twelfth or double octave below, where its
// tone repeats at three or four periods, as a low string's or a horn's attack can read before
// its own period holds, or its octave below (rule_octaveup()). The file writes the new note alone, from the held note's stamp and
// attack.
bool misreadheld() {
    if (!st.held || nsegevents != 2 || segevents[0].on || !segevents[1].on || segevents[0].note != st.heldon.note ||
        segevents[1].block - st.heldon.block > tb.settle)
        return false;
    const int above = int{segevents[1].note} - int{segevents[0].note};
    return above == 12 || above == 19 || above == 24;
}

// The block's decisions into the file's events: a note-on held until its attack is in.
void followfile() {
    nsegfile = 0;
    const bool misread = misreadheld();
    if (misread) st.heldon.note = segevents[1].note;
    for (int i = 0; i < (misread ? 0 : nsegevents); ++i) {
        const tsegevent& e = segevents[i];
        releaseheld(e.block);
        if (e.on) {
            st.held = true;
            st.heldon = e;
            st.heldrise = std::max(st.note.attack, st.note.rise);
        } else {
            fileevent(e);
        }
    }
    // The attack's end is known once no decision can still be stamped within it, or as its first
    // block is about to leave the history.
    if (st.held && (st.newest >= st.heldrise + tb.attack - 1 + tb.maxlag || st.newest - st.heldrise >= tb.history - 1))
        releaseheld(st.newest + 1);
}

// ---- the live output ----

void sendlive(bool on, uint8_t note, uint8_t velocity) {
    if (nseglive < cmaxliveevents) seglive[nseglive++] = tsegevent{on, note, velocity, st.newest};
    st.live.on = on;
    st.live.note = note;
    st.live.provisional = false;
    if (on) st.live.since = st.newest;
}

// The widest rise from a sound's first block to its second that a glide into its pitch makes:
// a neighbour's, two semitones and a little.
constexpr double cslidespan = 2.5;

// How far a pitch (in semitones) lies from the centre of its nearest note.
double offcentre(double pitch) { return std::fabs(pitch - std::round(pitch)); }

// Whether a new pitch's first block out of silence lies far from its note's centre: an attack
// that glides into its pitch (a recorder's, a flute's, from below over two or three blocks)
// reads a neighbour in its first block, off the centre, and comes to its note in the next. It
// rises out of quiet; a bow's first voiced block, as far off the centre but most often right,
// rises less, over the scrape its stroke began with. Its second block may still read the
// neighbour, near its centre now: where the pitch rose over half a semitone from the first and
// the level as steeply, the glide is still under way (a plucked string's second block does not
// rise so; a first block an octave or a fifth under is proved wrong at once by the next).
bool liveglides() {
    const tsegin& in = ago(0).in;
    if (!in.voiced) return false;
    if (st.npast >= 2 && ago(1).in.voiced) {
        if (st.npast < 3 || ago(2).in.voiced) return false;
        const double rise = in.pitch - ago(1).in.pitch;
        return rise > tuned().liveslide && rise <= cslidespan &&
               in.level_db - ago(1).in.level_db >= tuned().liveglide_db;
    }
    if (st.npast >= 2 && in.level_db - ago(1).in.level_db < tuned().liveglide_db) return false;
    return offcentre(in.pitch) > tuned().livecentre;
}

// Whether a new pitch's first block is an attack's transient: its level risen far from the block
// before, its period repeating poorly and its pitch off its note's centre. A brass note's lips,
// a bow's first scrape or a breath's burst settle into the note over a block or two, and the
// block they fill reads a neighbour (a trumpet's one or two semitones off) more often than its
// note; a clean tone's first block, the tone filling only part of it, repeats poorly too, but
// reads its pitch true.
bool liveblurred() {
    const tsegtuning& t = tuned();
    const tsegin& in = ago(0).in;
    if (!in.voiced || !(in.clarity < t.liveclear) || st.npast < 2) return false;
    if (offcentre(in.pitch) < t.liveclearcentre) return false;
    return in.level_db - ago(1).in.level_db > t.liveattack_db;
}

// Whether the sound of late is an ensemble's, to the live output: the voiced blocks of the
// history before the newest, at least half of it, repeated less clearly on average than a single
// voice's or instrument's tone does. A choir's voices beat, and one block reads one of them, the
// period they share or its octave: its first block of a new pitch is more often a neighbour or
// another note than not, and the next block tells.
bool liveensemble() {
    const double under = tuned().livechorus;
    if (!(under > 0.0)) return false;
    const tclarity c = voicedclarity(1);
    return c.n >= tb.history / 2 && c.sum < under * c.n;
}

// Whether a new pitch's first block reads sure enough to go out at once: a first block that
// also holds a deep second period (the last note ringing, or a glide's two periods), or whose
// level falls (the last note's tail, read at a new pitch), is often a neighbour or an octave off;
// so is one that glides in from silence, an attack's transient, or one of an ensemble.
bool livesure() {
    const tsegtuning& t = tuned();
    const tsegin& in = ago(0).in;
    if (liveglides() || liveblurred() || liveensemble()) return false;
    if (in.alt > 0.0 && in.alt_depth < t.livealt) return false;
    return !(st.npast >= 2 && ago(1).in.level_db - in.level_db > t.livefall_db);
}

// Whether the block's remainder (the window with the sounding note cancelled) repeats at note
// `c`'s period, deeply enough to count, and lies as near it as a second period must.
bool restreads(const tsegin& in, int c) {
    return in.rest > 0.0 && in.rest_depth < tuned().liverest && nearest(in.rest) == c &&
           std::fabs(in.rest - c) < caltnear;
}

// The note entering under the sounding one, or -1: in a legato change the last note's release
// is often the louder sound for 30 to 80 ms while the next one's attack builds (a flute's, a
// bowed string's), and the estimate of the whole window still names the last note; cancelled,
// the last note leaves what is new. It counts where it repeats well, lies near the sound's own
// level and rose to it over the blocks before (within a held note what remains lies 15 to 30
// dB under it, but an ensemble's spread voices or a piano's stretched partials leave more, and
// steadily); none of the sounding note's own readings (its octaves, three periods), nor the
// ring of a note a vote replaced.
int entering() {
    const tsegtuning& t = tuned();
    if (!(t.liverest > 0.0) || !sounding()) return -1;
    const tsegin& in = ago(0).in;
    if (!(in.rest > 0.0) || in.rest_db < -t.liverestlevel_db) return -1;
    const uint8_t c = nearest(in.rest);
    if (!restreads(in, c) || c == st.note.note || couldread(st.note.note, c) || ringsfromvote(c)) return -1;
    // Its level in the blocks before, as far back as a new note's least length, where it was
    // measured beside this note (a note's first blocks have none to rise from).
    double before = 200.0;
    for (int k = 1; k <= tb.minrun && sincedecided(k); ++k)
        if (ago(k).in.rest_db > -200.0) before = std::min(before, ago(k).in.rest_db);
    return in.rest_db - before >= t.liverestrise_db ? c : -1;
}

// A rise within the sounding note that the live output strikes again at once, before the
// segmentation's strike waits for the pitch to hold: this far over the lowest level of the
// note's last blocks (since both its decision and its live note-on, which are a note's least
// length back at least), or a rise out of a gap in the level that began the segmentation's
// strike in this block (a bow change: its pitch holds through the dip, and its slow rise would
// wait four blocks more). A swell's rise (see swelling()) strikes nothing.
bool livestrike() {
    const tsegtuning& t = tuned();
    if (t.livestrike_db <= 0.0 || st.phase != seg_sounding || !st.live.on || st.live.provisional || st.live.under ||
        st.live.note != st.note.note)
        return false;
    const int32_t from = std::max(st.live.since, st.note.decided);
    if (st.newest - from < tb.minrun) return false;
    if (st.strike.pending && st.strike.run == 1 && gapstrike() >= 0) return true;
    int j = 0;
    for (int k = 1; k <= tb.rise && k < st.npast && ago(k).block >= from; ++k)
        if (ago(k).in.level_db < ago(j).in.level_db) j = k;
    return ago(0).in.level_db - ago(j).in.level_db >= t.livestrike_db && !swelling(j);
}

void sendoff(uint8_t note) {
    if (nseglive < cmaxliveevents) seglive[nseglive++] = tsegevent{false, note, 0, st.newest};
}

// Ends what the live output sounds: its note, and the sounding note held under a provisional one.
void liveoff() {
    if (st.live.on) sendlive(false, st.live.note, 0);
    if (st.live.under) sendoff(st.live.undernote);
    st.live.under = false;
}

// Ends a provisional note; the sounding note held under it sounds on alone.
void provisionaloff() {
    const bool under = st.live.under;
    const uint8_t note = st.live.undernote;
    st.live.under = false;
    liveoff();
    if (!under) return;
    st.live.on = true;
    st.live.note = note;
    st.live.since = st.live.undersince;
}

// The velocity of a note sent live now, from its newest block alone (the live port cannot wait
// for its attack): the level of the block's newest samples after an onset within it, where the
// estimate gives one (tpitch::fresh_db), as the block's level of them all counts the quiet part
// before the onset too, and that part's length is where the onset fell, not how it was played.
// Sent so early, a note is heard before its attack has risen to its loudest: lifted by
// `clivelift_db`, rendered back by a synthesiser it sounds about as loud as the player's note
// (the median note of `dev` and `wide`), not quieter.
constexpr double clivelift_db = 3.0;
uint8_t livevelocity() {
    const double level = std::max(ago(0).in.level_db, ago(0).in.fresh_db);
    return pitch_velocity(level > pitch_gate_db ? level + clivelift_db : level);
}

// Sends a provisional note: over the sounding note, which is held under it until the
// segmentation decides (a wrong early call then takes nothing from it), or alone.
void sendprovisional(uint8_t note) {
    if (st.live.on && st.live.provisional) provisionaloff();
    if (sounding() && st.live.on && !st.live.provisional && st.live.note == st.note.note) {
        st.live.under = true;
        st.live.undernote = st.live.note;
        st.live.undersince = st.live.since;
        st.live.on = false;
    } else {
        liveoff();
    }
    sendlive(true, note, livevelocity());
    st.live.provisional = true;
}

// The segmentation's own decisions: a provisional note confirmed, or a note struck early struck
// by the segmentation, is sent no second time.
void followdecisions() {
    if (st.live.struck && nsegevents == 2 && !segevents[0].on && segevents[1].on && segevents[0].note == st.live.note &&
        segevents[1].note == st.live.note && st.live.on && !st.live.provisional) {
        st.live.struck = false;
        return;
    }
    if (st.live.struck && st.newest - st.live.since > tb.rise + tb.minrun) st.live.struck = false;
    for (int i = 0; i < nsegevents; ++i) {
        const tsegevent& e = segevents[i];
        if (!e.on) {
            if (st.live.under && st.live.undernote == e.note) {
                st.live.under = false;
                sendoff(e.note);
            } else if (st.live.on && st.live.note == e.note) {
                liveoff();
            }
        } else if (st.live.on && st.live.provisional && st.live.note == e.note) {
            st.live.provisional = false;
            if (st.live.under) {
                st.live.under = false;
                sendoff(st.live.undernote);
            }
        } else {
            liveoff();
            sendlive(true, e.note, e.velocity);
        }
    }
}

// Whether a provisional note out of silence holds through the newest block rather than end: a
// block that would send nothing in its place, the first block of another pitch that reads unsure
// or a single unvoiced block, is no proof that it was wrong (a violin's attack reads its lower
// octave for a block now and then, a flute's breath drops out), and ended there it would be sent
// again a block later, a note cut in two.
bool provisionalholds(const tsegcand& c) {
    if (c.holding) return c.run == 1 && !livesure();
    return st.npast >= 2 && ago(1).in.voiced;
}

// Whether a provisional note sent over the sounding note holds while the window, the sounding
// note cancelled, still repeats at its period: the estimate of a window that mixes both reads
// either, or the mix (a twelfth under), and the rise that sent it is over once it is sent.
bool restholds() { return st.live.on && st.live.provisional && st.live.under && restreads(ago(0).in, st.live.note); }

// The block's decisions for the live output: the segmentation's own; a sounding note struck
// again from the rise; and a new pitch from its first block where that reads sure, else from
// its second, provisional, following the new pitch while it moves (a first block can read an
// octave or a neighbour off).
void followlive() {
    followdecisions();
    const tsegcand& c = st.cand;
    if (st.phase == seg_sounding) {
        if (restholds()) return;
        // A note entering under the sounding one, read with the sounding note cancelled.
        const int in = entering();
        if (in >= 0) {
            if (!(st.live.on && st.live.provisional && st.live.note == in)) sendprovisional(static_cast<uint8_t>(in));
            return;
        }
        // Back on the sounding note: a provisional other note was wrong.
        if (st.live.on && st.live.provisional && st.live.under && st.live.undernote == st.note.note) provisionaloff();
        if (st.live.on && !st.live.provisional && st.live.note == st.note.note) {
            if (!livestrike()) return;
            liveoff();
            sendlive(true, st.note.note, livevelocity());
            st.live.struck = true;
            return;
        }
        liveoff();
        sendlive(true, st.note.note, livevelocity());
        return;
    }
    if (st.phase == seg_away) {
        // A note gone out as it entered holds while what remains beside the sounding note is
        // still that note: the estimate of a window that mixes both can read neither ...
        if (st.live.on && st.live.provisional && restreads(ago(0).in, st.live.note)) return;
        // ... and one read so goes out whatever the estimate reads.
        const int in = entering();
        if (in >= 0) {
            sendprovisional(static_cast<uint8_t>(in));
            return;
        }
        // Away from the sounding note, a new pitch, or where it moves.
        if (!c.holding || c.note == st.note.note) {
            if (st.live.on && st.live.provisional) provisionaloff();
            return;
        }
        if (st.live.on && st.live.provisional && st.live.note == c.note) return;
        if (!(c.run == 1 && livesure()) && c.run != 2 && !(st.live.on && st.live.provisional)) return;
        sendprovisional(c.note);
        return;
    }
    if (st.live.on && st.live.provisional) {
        if (c.holding && c.note == st.live.note) return;
        if (provisionalholds(c)) return;
        liveoff();
    } else if (st.live.on) {
        return;
    }
    if (!c.holding || c.run > 2 || (c.run == 1 && !livesure())) return;
    sendprovisional(c.note);
}

// The background learns from a block, before it is read: the quietest level, and the note a
// voiced block near it reads.
void learnbackground(const tsegin& in) {
    tbackground& g = st.background;
    g.quietest = std::min(g.quietest, in.level_db);
    if (!in.voiced || tuned().hum_db <= 0.0 || in.level_db >= g.quietest + tuned().hum_db) return;
    uint16_t& n = g.heard[nearest(in.pitch)];
    if (n < UINT16_MAX) ++n;
}

// A voiced block at a note of the background, no louder than the background's margin over the
// quietest level: the background itself, no new note.
bool background(const tsegin& in) {
    const tbackground& g = st.background;
    if (!in.voiced || tuned().hum_db <= 0.0 || in.level_db >= g.quietest + tuned().hum_db) return false;
    // A mains frequency needs not lie on the tempered scale: its readings straddle two notes
    // and wander to the next, so the note on either side counts as well.
    const int n = nearest(in.pitch);
    for (int k = std::max(0, n - 1); k <= std::min(127, n + 1); ++k)
        if (g.heard[k] >= tb.hum) return true;
    return false;
}

// What the block's readings say of the sounding note, and the running measures that every
// rule sees: the edge's decay since the decision and an octave misreading's run.
tsegblock read(int32_t block, const tsegin& in, double measured) {
    const tsegtuning& t = tuned();
    tsegblock b{block, in,        measured,        false,   false,      false,
                false, st.strike, st.note.flipped, st.cand, st.floordb, st.letgofloor};
    const bool on = sounding();
    b.faded = on && in.level_db < st.note.peak - releasedepth();
    b.onnote = on && in.voiced && !b.faded && std::fabs(in.pitch - st.note.note) < t.keep;
    // A sounding note read an octave off (or at three or four times its period), with no new
    // attack, is the same note: as a tone decays its fundamental can fade under its second
    // harmonic, or its period double.
    if (on && in.voiced && !b.faded && !b.onnote) {
        const double below = st.note.note - in.pitch;
        double off = std::fabs(std::fabs(below) - 12.0);
        off = std::min(off, std::fabs(below - csub3));
        off = std::min(off, std::fabs(below - 24.0));
        const double rise = st.npast >= 2 ? in.level_db - ago(1).in.level_db : 0.0;
        b.onnote = b.octaveoff = off < t.keep && rise < t.onset_db;
    }
    // A note begun by a vote came while the last one still rang, which the estimate may read
    // for a while yet (or its octave, or three periods): while the new note is young, such a
    // reading is the new note's, as an octave misread is.
    if (on && in.voiced && !b.faded && !b.onnote && ringsfromvote(nearest(in.pitch))) b.onnote = b.ringing = true;
    if (b.onnote) {
        b.flipped = st.note.flipped || b.octaveoff;
        b.strike = strikeonnote(b, b.flipped);
    } else {
        b.strike = strikeaway(b);
        if (b.faded) b.floordb = st.note.peak - releasedepth();
        // The tail of a note let go reads its pitch: only a new attack there is a new note.
        bool tail = false;
        if (st.letgonote >= 0 && !on) {
            const int off = std::abs(int{nearest(in.pitch)} - st.letgonote);
            tail = in.voiced && (off == 0 || off == 12) && in.level_db < st.letgofloor + t.onset_db;
            // While the tail rings, the next note's entry mixes with it, and the mixture repeats
            // at a period common to both, far under them: read so, it is no new note.
            const uint8_t c = nearest(in.pitch);
            if (in.voiced && tailrings() && st.letgonote - int{c} >= 19 &&
                couldread(static_cast<uint8_t>(st.letgonote), c))
                tail = true;
            b.letgofloor = std::min(st.letgofloor, in.level_db);
        }
        b.cand = nextcand(b, b.floordb, tail || background(in));
    }
    return b;
}

// The sounding note's lowest level up to the block before the newest let-go span, the fall's
// blocks, and the edge's decay up to three blocks ago.
void track() {
    tsegnote& n = st.note;
    // A beat's dip and its rise are no part of the edge's decay: its record begins afresh after.
    if (sounding() && beat(dipbottom())) {
        n.edge = tdecay{};
        n.edgesince = st.newest + 1;
    }
    if (sounding() && st.npast > tb.letgo && ago(tb.letgo).block >= n.decided)
        n.low = std::min(n.low, ago(tb.letgo).in.level_db);
    if (sounding() && sincedecided(1)) n.uprise = std::max(n.uprise, ago(0).in.level_db - ago(1).in.level_db);
    if (sounding() && sincedecided(0) && st.newest - n.onset < tb.settle)
        n.youngfall = std::max(n.youngfall, n.peak - ago(0).in.level_db);
    if (sounding() && st.npast >= 4 && ago(3).block >= std::max(n.decided, n.edgesince)) {
        n.edge.wobble = std::max(n.edge.wobble, ago(2).in.edge_db - ago(3).in.edge_db);
        n.edge.low = std::min(n.edge.low, ago(3).in.edge_db);
        n.edge.rose = std::max(n.edge.rose, ago(3).in.edge_db - n.edge.low);
        n.edge.heard = std::max(n.edge.heard, ago(3).in.edge_db);
        const tsegin& in = ago(3).in;
        const bool heard = in.edge_db > cnoedge_db;
        n.edge.colourlo = std::min(n.edge.colourlo, heard ? in.level_db - in.edge_db : -200.0);
        n.edge.colourhi = std::max(n.edge.colourhi, heard ? in.level_db - in.edge_db : 200.0);
    }
}

// The octave misreading's run of a young note, once the block is read (a rule may then act on it).
void trackoctave(const tsegblock& b) {
    tsegnote& n = st.note;
    if (b.octaveoff && b.block - n.onset <= tb.settle) {
        const uint8_t o = nearest(b.in.pitch);
        n.octrun = o == n.octnote ? n.octrun + 1 : 1;
        n.octnote = o;
    } else if (b.onnote) {
        n.octrun = 0;
    }
}

}  // namespace

void segment_period(double block_ms) {
    if (!(block_ms > 0.0) || !std::isfinite(block_ms) || block_ms == period_ms) return;
    period_ms = block_ms;
    convert();
}

void segment_rate(double hz) {
    if (hz > 0.0 && std::isfinite(hz)) cardrate = hz;
}

int32_t segment_maxlag() { return tb.tracedlag; }

int32_t segment_attack() { return tb.lead + tb.attack + tb.maxlag; }

void segment_reset() {
    st = tsegstate{};
    nsegevents = 0;
    nseglive = 0;
    nsegfile = 0;
    tt = segment_invalid(segtuning) ? tsegtuning{} : segtuning;
    convert();
}

void segment_salience(tpitch& est) {
    est.salience = tsalience{};
    if (tb.nov <= 0) return;
    tsaliencectx ctx;
    ctx.masked = sounding() ? st.note.note : -1;
    ctx.tuning = st.tuning;
    ctx.harmonics = static_cast<int>(std::lround(tuned().novharm));
    pitch_salience(est.novelty, est.novelty_bins, est.novelty_hz, ctx, est.salience);
}

void segment_remainder(tpitch& est) {
    est.remainder = tremainder{};
    if (!(tuned().liverest > 0.0) || !sounding()) return;
    pitch_remainder(440.0 * std::exp2((st.note.note + st.tuning - 69.0) / 12.0), -tuned().liverestlevel_db,
                    est.remainder);
}

void segment_block(int32_t block, const tsegin& measured) {
    // Notes are named against the tuning the performance has shown so far.
    tsegin in = measured;
    if (in.voiced) in.pitch -= st.tuning;
    if (in.alt > 0.0) in.alt -= st.tuning;
    if (in.rest > 0.0) in.rest -= st.tuning;
    // A glide's reading taken as its note teaches the tuning nothing.
    const uint8_t blended = blendof(in);
    if (blended) in.pitch = blended;
    nsegevents = 0;
    nseglive = 0;
    st.newest = block;
    if (st.npast == 0) st.earliest = block;
    st.past[st.head] = tpast{block, in};
    st.head = (st.head + 1) % cmaxhistory;
    st.npast = std::min(st.npast + 1, tb.history);

    track();
    learnbackground(ago(0).in);
    const tsegblock b = read(block, ago(0).in, blended ? blended + st.tuning : measured.pitch);
    trackoctave(b);
    tsegdecision d;
    for (const tsegrow& r : crules)
        if (r.rule(b, d)) break;
    apply(b, d);
    followfile();
    followlive();
}

void segment_flush(int32_t block) {
    nsegevents = 0;
    nseglive = 0;
    st.newest = block;
    st.cand.holding = false;
    noteoff(block);
    idle();
    followfile();
    releaseheld(block + 1);
    liveoff();
}

tsegin pitch_segnote(const tpitch& est, bool voiced, uint8_t note, double cents) {
    tsegin in{false, 0.0, est.level_db, est.edge_db};
    in.fresh_db = est.fresh_db;
    // The novelty whether or not the block is voiced: a note entering under a ringing one may
    // leave the estimate without a period for a while.
    in.nov_note = est.salience.note;
    in.nov_ratio = est.salience.ratio;
    in.nov_share = est.salience.share;
    // The remainder too: the estimate of a window that mixes two notes may find no period.
    in.rest_db = est.remainder.level_db;
    if (est.remainder.f0 > 0.0) {
        in.rest = 69.0 + 12.0 * std::log2(est.remainder.f0 / 440.0);
        in.rest_depth = est.remainder.depth;
    }
    if (!voiced) return in;
    in.voiced = true;
    in.clarity = est.confidence;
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
