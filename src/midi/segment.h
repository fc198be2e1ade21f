// Note segmentation for the pitch analysis: one pitch estimate per block in, whole notes out.
// A note starts when a pitch has held for a few blocks; it is struck again when the level
// jumps within its pitch, or the edge of a note that only decayed rises out of a dip; a young
// note that holds an octave lower begins again there; and while it sounds, another note read
// in most of the last few blocks (as the estimate or as the window's second period) takes
// over. A note ends when the sound stops being it, or moves to another pitch, for longer than
// a short hold, so a brief drop-out is bridged, or when it has faded far under its loudest.
// Every decision is stamped with the block where its change began, a few blocks before the
// one that decided it; the stamps never go back in time.
#pragma once
#include <cstdint>

#include "analysis/pitch.h"

// One block's estimate.
struct tsegin {
    bool voiced;      // a pitched sound above the gate
    double pitch;     // MIDI note number with its fraction (69.3 is 30 cents above A4)
    double level_db;  // level of the block, dB of full scale
    double edge_db = -200.0;  // level of its steps from sample to sample (tpitch::edge_db)
    // The window's second period (perhaps the next note entering while the last still rings):
    // its pitch as `pitch` gives it, 0 for none, and the depth of its dip.
    double alt = 0.0;
    double alt_depth = 1.0;
    // The window's novelty spectrum (tpitch::novelty), read in the block it comes with, and what
    // the segmentation made of it: the note whose harmonics hold the most of the new energy away
    // from the sounding note's, 0 for none, how many times the next note's salience it is, and
    // its share of all the new energy.
    const float* novelty = nullptr;
    int novelty_bins = 0;
    double novelty_hz = 0.0;
    uint8_t nov_note = 0;
    double nov_ratio = 0.0;
    double nov_share = 0.0;
    double nov_sal = 0.0;
};

// One decision: a note-on or a note-off, for the block it is stamped at. A note-on's velocity
// is that of the loudest of its blocks up to the decision.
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

// A decision comes at most this many blocks after the block it is stamped at.
constexpr int32_t cseg_maxlag = 4;

// Tuning, in blocks and dB.
extern int16_t seg_minrun;     // blocks a new pitch must hold before it is a note
extern int16_t seg_lead;       // blocks a note's stamp goes back before its first block
extern int16_t seg_lookback;   // blocks before a new pitch searched for the rise it began at
extern int16_t seg_hold;       // blocks a note survives away from its pitch or unvoiced
extern int16_t seg_settle;     // blocks after its onset a note is young: its octave may still
                               // change and a hole in its level is no dip; and blocks after
                               // its decision a note begun by a vote takes the last one's
                               // readings as its own
extern bool seg_octaves;       // a sounding note read an octave off is still that note
extern bool seg_subharmonics;  // ... and read at three or four times its period
extern double seg_keep;        // semitones a sounding note's pitch may wander (vibrato)
extern double seg_reattack_db; // a rise this large within a steady pitch strikes it again
extern int16_t seg_rise_blocks; // ... within this many blocks (0: over any time)
extern int16_t seg_dip_blocks;  // ... out of a dip this many blocks long where a young note's
                                // level has a hole (1: any dip) ...
extern double seg_hole_db;      // ... a single block this far under both its neighbours
extern double seg_strike_db;   // a rise of the edge level this large within two blocks strikes
                               // a note whose edge has only decayed since it was decided (a
                               // struck or plucked string; 0: never) ...
extern double seg_steady_db;   // ... that is, never rose more than this from block to block
                               // (a note whose edge rose further, however slowly, needs a
                               // dip as much deeper)
extern double seg_release_db;  // a note this far under its loudest is over
extern double seg_letgo_db;     // a note whose level fell this far in each of ...
extern int16_t seg_letgo_blocks; // ... this many blocks in a row (0: never) was let go at the
                                // first of them ...
extern int16_t seg_letgo_after; // ... when that is this many blocks after its stamp or more
extern double seg_letgo_waver_db; // ... unless its level rose this far over its lowest since
                                  // its decision (a tremolo, a swell)
extern double seg_tunerate;    // share of a held block's deviation the tuning learns from it
extern double seg_tunemax;     // semitones the tuning may lie from the tempered scale
extern double seg_onset_db;    // a rise this large marks the block a note began in; a sounding
                               // note read an octave off with a rise this large is not that note
extern int16_t seg_voteblocks; // a sounding note gives way to another read in enough of these
extern int16_t seg_votes;      // ... this many, its first or second period (0 blocks: no vote)
extern double seg_altdepth;    // a second period counts when its dip is under this
extern double seg_votefall;    // no vote where the level spans this much over those blocks
extern int16_t seg_votespan;   // ... and this many before them (the gap of a detached attack)
extern int16_t seg_novblocks;  // a note whose novelty salience dominates this many blocks in a row
extern double seg_novratio;    // ... by this ratio over any other ...
extern double seg_novshare;    // ... holding this share of the new energy ...
extern double seg_novsal;      // ... and at least this salience ...
extern int16_t seg_novconfirm; // ... read (estimate or second period) in this many of the last 4 blocks
extern int16_t seg_novlead;    // ... begins this many blocks before the first of them
extern int16_t seg_novharm;    // harmonics summed for a note's novelty salience

// Forgets every note and candidate, as at the start of a recording.
void segment_reset();
// Takes the estimate of block `block` (blocks numbered upward; a gap is skipped blocks) and
// leaves the decisions in segevents[0 .. nsegevents-1], in time order.
void segment_block(int32_t block, const tsegin& in);
// Ends a sounding note at `block` (the end of the recording): its note-off, if any, in segevents.
void segment_flush(int32_t block);
// A block's estimate as the segmentation takes it: snapped to the note table, its pitch the
// note with its cents, and its second period beside it.
tsegin pitch_segin(const tpitch& est);
// The same for an estimate already snapped: when `voiced`, `note` and `cents` from it.
tsegin pitch_segnote(const tpitch& est, bool voiced, uint8_t note, double cents);
