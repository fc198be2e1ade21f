// Note-ons and note-offs from the notes of successive blocks.
#pragma once
#include <cstdint>

#include "notes/notetypes.h"

// The notes sounding in the MIDI output, 1 .. nlns.
extern tnotearray last_notes_sent;
extern int16_t nlns;

// Compares the block's notes (nfreqs of corrected_notes) with those sounding and hands the
// note-offs and note-ons, at time mcount, to the outputs.
void sendmidievents();
