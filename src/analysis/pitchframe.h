// The choice of analysis, and the pitch analysis of one block: from the newest blocks in the
// DMA ring to the block's note list (nfreqs 0 or 1 of detected_notes and corrected_notes).
#pragma once
#include <cstdint>

#include "analysis/pitch.h"

// ---- setting: which analysis fills the note list (default set by the driver) ----
enum tanalysis : int16_t {
    analysis_poles,  // the poles of the all-pole model: several notes a block
    analysis_pitch,  // one fundamental a block, for a single instrument or voice
};
extern tanalysis analysis;
// The setting's name as the environment, the menus and the option write it ("poles", "pitch").
const char* analysisname(tanalysis a);

// ---- the estimate of the block last analysed ----
extern tpitch pitchest;
extern double pitchcents;  // of the note in the list from its tempered frequency
extern tpitchstatus pitchstatus;

// Analyses the block last taken (at bidxr) with the blocks before it in the ring, both card
// samples of every word: leaves the note, if the block is voiced, as the note list's only
// entry, its velocity from its level, and the tuning indicator `flat` at the estimate's
// distance from that note. A failure (a window the ring cannot hold) is left in pitchstatus;
// the block then has no note.
void getpitchnotes();
// A new recording, or the analysis taken up again: the pitch analysis forgets the blocks before
// (the novelty spectrum's history).
void resetpitchanalysis();
