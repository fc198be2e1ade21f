// One note as the analysis, the note table, note tracking and the display pass it around.
#pragma once
#include <cstdint>

struct tnpairs {
    char nname[4];  // note name with octave, at most 3 characters ("C#3", "LOW"), NUL-terminated
    double nfreq;   // Hz: measured in a detected note, tempered in a corrected note
    double nmag;    // carried along, never computed
    uint8_t MIDIn;  // MIDI note number, C0 = 12, A4 = 69
    uint8_t MIDIv;  // velocity 0 .. 127
    bool mark;      // scratch flag of note tracking
};

constexpr int maxnotes = 16;
typedef tnpairs tnotearray[maxnotes + 1];  // used 1 .. 16
