// Analysis of one block: from the samples at pdmaxfer to nfreqs detected and corrected notes.
#pragma once
#include <cstdint>

#include "analysis/lpctypes.h"
#include "notes/notetypes.h"

// ---- settings of the analysis (defaults set by the driver, changed by the menus) ----
extern double rate_error;       // nominal over true sample rate
extern double inv_2pi;          // 1 / (2 pi)
extern double rel_to_real;      // hertz per radian of pole angle: samplerate * rate_error * inv_2pi
extern int16_t npoles;          // order of the all-pole model
extern double gain;             // spectral power to velocity
extern int16_t midi_threshold;  // velocity a note must exceed
extern data wind;               // the analysis window, 1 .. nbuf

// ---- the notes of the current block, 1 .. nfreqs, and the tuning indicator ----
extern tnotearray detected_notes;
extern tnotearray corrected_notes;
extern int16_t nfreqs;
extern double flat;  // running ratio of measured to tempered frequency; 1.0 is in tune

// ---- work buffers of the analysis ----
extern data mbuf;
extern data tm1;
extern data tm2;
extern data tmm;
extern double pm;
extern RealArrayMP cof;
extern ComplexArrayMp1 roots;
extern double rfreq[maxnotes + 1];

void setwindow();      // wind[1 .. nbuf] for the current nbuf
void resetanalysis();  // roots all zero, flat back to in tune

// Returns how many times the root finder stopped at its iteration limit on this block (each
// such root is used as it stands); the caller tells the operator.
int16_t getrealmidifreqs();
