// Note segmentation for the pitch analysis: one pitch estimate per block in, whole notes out.
// A note starts when a pitch has held for a while; it is struck again when the level jumps
// within its pitch, or falls at once into a gap and grows back, or the edge of a note that only
// decayed rises out of a dip (a beat's dip strikes nothing); a young note
// that holds an octave lower begins again there; and while it sounds, another note read in
// most of the last few blocks (as the estimate or as the window's second period), or named by
// the new energy of the spectrum, takes over. A note ends when the sound stops being it, or
// moves to another pitch, for longer than a short hold, so a brief drop-out is bridged, or when
// it has faded far under its loudest, or when it is let go (its level falling steadily, or at a
// knee out of its sustain, under its lowest); a note stopped near its loudest ends where its
// release began, a block before the estimate lost it. A bar struck while the last one rings makes
// the estimate glide through the notes between the two: a reading between the last note and the
// one the new energy names, since a strike, is that one. Every decision is stamped with the block
// where its change began, a little before the one that decided it; a new note whose own new
// energy showed before its pitch held (a slow attack, a legato entry, a room's ring) from where
// that began; the stamps never go back in time.
//
// It is a state machine: one state record with its phase, each rule a function that reads the
// state and the block and returns a decision, the rules in one ordered table (segment.cpp), the
// tuning in one record in milliseconds and dB, turned into blocks once per block period.
#pragma once
#include <cstdint>

#include "analysis/pitch.h"

// One block's estimate: plain values.
struct tsegin {
    bool voiced;              // a pitched sound above the gate
    double pitch;             // MIDI note number with its fraction (69.3 is 30 cents above A4)
    double level_db;          // level of the block, dB of full scale
    double edge_db = -200.0;  // level of its steps from sample to sample (tpitch::edge_db)
    // The window's second period (perhaps the next note entering while the last still rings):
    // its pitch as `pitch` gives it, 0 for none, and the depth of its dip.
    double alt = 0.0;
    double alt_depth = 1.0;
    // What the block's new energy names (tpitch::salience): the note, 0 for none, how many
    // times the next note's salience it is, and its share of all the new energy.
    uint8_t nov_note = 0;
    double nov_ratio = 0.0;
    double nov_share = 0.0;
    // What the window holds beside the sounding note, that note cancelled (tpitch::remainder):
    // its pitch as `pitch` gives it (0 for none), the depth of its dip and its level against
    // the window's, in dB.
    double rest = 0.0;
    double rest_depth = 1.0;
    double rest_db = -200.0;
    // How clearly the block repeats at its period (tpitch::confidence): a single voice's or
    // instrument's tone near 1, an ensemble's, its voices beating, less.
    double clarity = 1.0;
    double fresh_db = -200.0;  // its newest samples' level after an onset within it (tpitch::fresh_db)
};

// One decision: a note-on or a note-off, for the block it is stamped at. A note-on's velocity
// is that of the loudest of its blocks up to the decision from the one its attack begins in.
struct tsegevent {
    bool on;
    uint8_t note;      // MIDI note number
    uint8_t velocity;  // 1 .. 127 for a note-on, 0 for a note-off
    int32_t block;     // the block the event belongs to
};

// At most a note-off and a note-on come out of a block.
constexpr int cmaxsegevents = 2;
extern tsegevent segevents[cmaxsegevents];
extern int16_t nsegevents;

// The same decisions for the file, at the blocks they are stamped at: a note-on waits until the
// note's attack (up to segment_attack() blocks from its stamp, untraced) is in, and its velocity is that of
// the two loudest of those blocks from the one the note began in, the loudness a player gives a
// note; a note that ends sooner has its note-on, from its blocks heard, just before its note-off. In time order, one note-off to a
// note-on. A held note-on, a note-off and a note-on a block at most.
constexpr int cmaxfileevents = 3;
extern tsegevent segfile[cmaxfileevents];
extern int16_t nsegfile;

// The same decisions for a live output, each in the block it is made (`block` the newest): a
// note beginning out of silence is sent from its first block, provisional until the segmentation
// decides it, and one entering under a sounding note from the first block its period shows with
// the sounding note cancelled; a provisional note proved wrong (another note decided, or the new pitch moved to
// another note) gets its note-off and the right note-on at once, one that comes to nothing its
// note-off. A note-off, a note-on or both a block.
// A block's live events: a provisional note's note-off, the sounding note's and a note-on.
constexpr int cmaxliveevents = 3;
extern tsegevent seglive[cmaxliveevents];
extern int16_t nseglive;

// The tuning, grouped by rule: times in milliseconds (turned into whole blocks of the block
// period, at least the least each allows), levels in dB, pitches in semitones. csegknobs
// describes each value.
struct tsegtuning {
    // A new note.
    double minrun_ms = 48.0;    // a new pitch must hold this long before it is a note
    double lead_ms = 32.0;      // a note's stamp goes back this far before its first block
    double lookback_ms = 32.0;  // before a new pitch, searched for the rise it began at
    double onset_db = 4.0;      // a rise this large marks the block a note began in; a sounding
                                // note read an octave off with a rise this large is not that note
    double history_ms = 254.0;  // the blocks looked back on
    // A steady background (a mains hum and its harmonics): a note the take's quietest blocks
    // read, voiced, for this long in all ...
    double hum_ms = 480.0;
    double hum_db = 6.0;  // ... within this of the quietest level starts no note there while it
                          // stays that quiet (0: never)
    // Its stamp in the file, traced back.
    double traceback_ms = 128.0;  // a new note's stamp follows its own new energy back this far
                                  // before its first block (0: never) ...
    double tracelead_ms = 32.0;   // ... beginning this long before the first block of it
    // Holding it.
    double keep = 0.6;         // semitones a sounding note's pitch may wander (vibrato)
    double settle_ms = 128.0;  // a note is young this long after its onset: its octave may
                               // still change, and a hole in its level is no dip; and this
                               // long after its decision a note begun by a vote takes the
                               // last one's readings as its own
    double tune_ms = 794.0;    // the tuning learns a held block's deviation over this time
    double tunemax = 0.4;      // semitones the tuning may lie from the tempered scale
    // Its end.
    double hold_ms = 48.0;         // a note survives this long away from its pitch or unvoiced
    double endlead_ms = 0.0;       // a note ended, or let go (below), ends a block and this long
                                   // before its first block away (its release still reads it) ...
    double endnear_db = 15.0;      // ... where it left within this of its loudest (else it faded)
    double release_db = 20.0;      // a note this far under its loudest is over ...
    double ring_db = 26.0;         // ... a note whose level never rose by more than `steady`
                                   // from block to block since its decision, and fell ...
    double ringfall_db = 4.0;      // ... this far under its loudest while young, this far (a
                                   // struck bar's or a plucked string's ring; 0: as any note)
    double letgo_dbs = 94.5;       // a note whose level falls this fast (dB a second) or faster,
                                   // block by block, ...
    double letgo_ms = 64.0;        // ... for this long (0: never) was let go at the first of those
                                   // blocks ...
    double letgoafter_ms = 190.0;  // ... when that is this long after its stamp or more ...
    double letgounder_db = 3.0;    // ... and the fall lies this far under the note's lowest level
                                   // from its decision to the fall (a tremolo's trough does not);
    double kneefall_db = 5.0;      // or the level falls this far over that span, no block louder
                                   // than the one before, ...
    double kneeheld_db = 4.7;      // ... this far for a note that does not ring (see `ring`) ...
    double kneefirst_db = 0.5;     // ... its first block this far under the one before (it left
                                   // the sustain at once), ...
    double kneeshare = 0.2;        // ... this share of the fall in the span's first half, ...
    double kneebefore = 0.7;       // ... having fallen at most this share of the span's rate ...
    double kneesustain_ms = 96.0;  // ... over this long before it (0: no knee)
    double kneeafter_ms = 128.0;   // a knee may let a note go from this long after its stamp,
                                   // before the let-go time, ...
    double kneeflat_db = 2.0;      // ... where its sustain held within this
    double tailtop_db = 2.0;       // a fall from within this of the note's loudest, its edge
                                   // falling with its level, is let go though it stays over the
                                   // note's lowest (a swell's release, a room's tail; 0: never)
    double tailfall_db = 6.0;      // ... where it falls this far over the let-go span
    double tailedge_db = 2.0;      // ... or this much less where its edge fell faster
    double gapfall_db = 4.0;       // a note the next one follows ends where it fell from its
                                   // top, this far by the next one's first block, its edge
                                   // falling as far (a room's tail bridging a gap; 0: never)
    // Struck again.
    double reattack_db = 12.0;  // a rise this large within a steady pitch strikes it again
    double rise_ms = 64.0;      // ... within this time
    double dip_ms = 32.0;       // ... out of a dip this long where a young note's level has a
                                // hole (one block: any dip) ...
    double hole_db = 6.0;       // ... a single block this far under both its neighbours
    double strike_db = 5.0;     // a rise of the edge level this large within two blocks strikes
                                // a note whose edge has only decayed (0: never) ...
    double steady_db = 2.0;     // ... that is, never rose more than this from block to block
    double colour_db = 0.6;     // ... and whose colour (how far its edge lies under its level)
                                // spread this far since it was decided (0: any note)
    double gap_db = 8.0;        // a fall of the level this large within two blocks, from where it
                                // held, into a dip ...
    double gaprise_db = 4.0;    // ... and a rise this large out of it strikes a note again (gap
                                // 0: never), where its colour spread as above
    double beat_db = 3.0;       // a dip the level sank into this far over the blocks before, its
                                // edge falling less than a quarter as far, is a beat and
                                // strikes nothing (0: every dip may strike)
    // Another note read beside the sounding one.
    double vote_ms = 64.0;      // a sounding note gives way to another read in enough of these
    double votes_ms = 48.0;     // ... this long of them (vote 0: no vote)
    double altdepth = 0.7;      // a second period counts when its dip is under this
    double votefall_db = 9.0;   // no vote where the level spans this much over those blocks
    double votespan_ms = 32.0;  // ... and this long before them
    // Another note named by the new energy.
    double nov_ms = 24.0;      // a note whose novelty salience dominates this long, and at
                               // least three blocks (0: never)
    double novratio = 1.7;     // ... by this ratio over any other ...
    double novshare = 0.2;     // ... holding this share of the new energy ...
    double novlead_ms = 16.0;  // ... begins this long before the first of those blocks
    double novharm = 5.0;      // harmonics summed for a note's novelty salience
    double chorus = 0.97;      // a sound whose voiced blocks of late repeated less clearly than
                               // this on average is an ensemble's (0: none is) ...
    double novchorus = 1.5;    // ... and there the novelty's ratio is this
    // A reading between the note the new energy names and the last note read: the two
    // sounding together (a bar struck while the last still rings) ...
    double blend = 1.2;           // ... is the new note where its novelty salience is this many
                                  // times any other's (0: never) ...
    double blendnear = 4.0;       // ... and the last note lies within this many semitones of it,
    double blendspan_ms = 64.0;   // ... read within this long before ...
    double blendstrike_db = 5.0;  // ... since the edge rose this much more than the level within
                                  // two blocks (a mallet's click)
    // The live output's early calls: a new pitch goes out from its first block unless that
    // reads unsure ...
    double livealt = 0.5;           // ... holding a second period that dips under this ...
    double livefall_db = 3.0;       // ... or falling this far from the block before, ...
    double livecentre = 0.4;        // ... or, out of silence, lying this far from its note's centre
                                    // (an attack gliding into its pitch; 0.5: never), ...
    double liveglide_db = 10.0;     // ... its level risen this far from the block before (a bow's
                                    // first block, off the centre but right, rises less), ...
    double liveslide = 0.5;         // ... or, the second block out of silence, risen more than this
                                    // over the first (the glide still under way; 12: never), ...
    double liveclear = 0.85;        // ... or repeating less clearly than this at its period (0:
                                    // never) ...
    double liveclearcentre = 0.15;  // ... lying this far from its note's centre or more (a clean
                                    // tone's first block, only partly filled, reads true) ...
    double liveattack_db = 10.0;    // ... where its level rose this far from the block before (an
                                    // attack's transient), ...
    double livechorus = 0.85;       // ... or where the voiced blocks of late repeated less clearly
                                    // than this on average (an ensemble's; 0: never): then from its
                                    // second
    double livestrike_db = 12.0;    // a rise this large over the sounding note's last blocks
                                    // strikes it again at once (0: never)
    // ... and a note entering under the sounding one goes out as soon as the window with the
    // sounding note cancelled repeats at its period: ...
    double liverest = 0.2;          // ... a dip under this (0: never) ...
    double liverestlevel_db = 8.0;  // ... of a remainder at most this far under the sound ...
    double liverestrise_db = 6.0;   // ... that rose this far over its level in the blocks before
};
extern tsegtuning segtuning;

// One value of the tuning: its name (as the bench tools take it), unit, range and meaning.
struct tsegknob {
    const char* name;
    const char* unit;
    double low, high;
    double tsegtuning::*value;
    const char* meaning;
};
extern const tsegknob csegknobs[];
extern const int nsegknobs;
// The knob named `name`, or null.
const tsegknob* segment_knob(const char* name);
// The first value of `t` out of its range, or null when all are in range.
const tsegknob* segment_invalid(const tsegtuning& t);

// The block period the tuning's times are counted in (the default block of 256 card samples
// at 16124 Hz until told); a change takes effect at once, in the blocks that follow.
constexpr double cseg_default_ms = 1000.0 * 256.0 * 74.0 / 1193180.0;
void segment_period(double block_ms);
// The card's sample rate the blocks are read at (the default's until told): the file's velocity
// weighs an attack's brightness against a pure tone's at its note, whose edge depends on it.
constexpr double cseg_default_rate = 1193180.0 / 74.0;
void segment_rate(double hz);
// A decision comes at most this many blocks after the block it is stamped at: the blocks a new
// pitch must hold, less one, and the lead, or where a note's stamp is traced back along its
// new energy, the trace and its lead.
int32_t segment_maxlag();
// The blocks from a note's stamp until its attack is known: the lead, 190 ms from the block it
// began in, whose two loudest give the file's velocity, and the longest lag of a decision that may
// end it within them; a file's event comes at most this less one after the block it is stamped
// at, a note-on traced back along its new energy up to segment_maxlag() more.
int32_t segment_attack();

// Forgets every note and candidate, as at the start of a recording, and takes segtuning (the
// defaults, when it is out of range) at the block period.
void segment_reset();
// The novelty salience of a block, into est.salience, against the note sounding and the
// performance's tuning as they stand before the block is taken (none when novelty is off).
void segment_salience(tpitch& est);
// What the block's window holds beside the note sounding, that note cancelled, into
// est.remainder (none when no note sounds, or the live output takes no early call from it).
void segment_remainder(tpitch& est);
// Takes the estimate of block `block` (blocks numbered upward; a gap is skipped blocks) and
// leaves the decisions in segevents[0 .. nsegevents-1], in time order.
void segment_block(int32_t block, const tsegin& in);
// Ends a sounding note at `block` (the end of the recording): its note-off, if any, in segevents
// (and with a held note-on in segfile).
void segment_flush(int32_t block);
// A block's estimate as the segmentation takes it: snapped to the note table, its pitch the
// note with its cents, and its second period and salience beside it.
tsegin pitch_segin(const tpitch& est);
// The same for an estimate already snapped: when `voiced`, `note` and `cents` from it.
tsegin pitch_segnote(const tpitch& est, bool voiced, uint8_t note, double cents);
