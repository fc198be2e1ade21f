// Module-level state of the main program: settings, the block handshake, the note arrays and the
// analysis buffers. Every subsystem reads these directly.
#pragma once
#include <cstdint>
#include <string>

#include "analysis/lpctypes.h"
#include "midi/notetypes.h"
#include "platform/pc/memory.h"

// ---- settings (defaults in set_defaults) ----
extern int32_t samplerate;
extern double rate_error;
extern double rel_to_real;
extern double inv_2pi;
extern int16_t filteri;
extern int16_t nbytes;
extern int16_t npts;
extern int16_t ndiv;
extern int16_t nbuf;
extern int16_t npoles;
extern double gain;
extern int16_t midi_threshold;
extern double vuthreshold;
extern int16_t lowest_note_in_view;
extern int16_t highest_note_in_view;
extern uint16_t tpq;
extern std::string outfname;
extern data wind;

// ---- block handshake, shared with the card's interrupt handler ----
// The handler runs only at instruction boundaries of the emulated machine (calls into the
// platform), so plain globals are seen consistently.
extern int16_t bidx;
extern int16_t bidxr;
extern int32_t lcount;
extern int32_t mcount;
extern bool clipped;

// ---- capture loop ----
extern bool quit;
extern char ch;
extern double avgvu;
extern pc::farptr pdmaxfer;

// ---- notes ----
extern tnotearray detected_notes;
extern tnotearray corrected_notes;
extern tnotearray last_notes_sent;
extern int16_t nfreqs;
extern int16_t nlns;
extern double flat;

// ---- frame analysis buffers ----
extern data mbuf;
extern data tm1;
extern data tm2;
extern data tmm;
extern double pm;
extern RealArrayMP cof;
extern ComplexArrayMp1 roots;
extern double rfreq[maxnotes + 1];
