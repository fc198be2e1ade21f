// The pitch analysis' estimate as a note of the tempered scale.
#pragma once

#include "analysis/pitch.h"
#include "notes/notetypes.h"

// Snaps a voiced estimate with the note table: `detected` gets the measured frequency, the
// note's name and number, `corrected` the same note at its tempered frequency, `cents` how far
// the estimate lies from it. False, with nothing written, for an unvoiced estimate or one that
// is no MIDI note (below the table or above 127).
bool pitch_snap(const tpitch& est, tnpairs& detected, tnpairs& corrected, double& cents);
