// Where the channel events go: a short list of outputs, the in-memory file always first.
//
// Note tracking and the closing events feed the list; every entry gets every channel event
// (note-on, note-off, the closing all-notes-off) with its bytes and its time in ticks, in the
// order the file holds them (the file's own all-notes-off is written with its end, at the same
// time). An entry that cannot take an event (the file when its memory has run out) simply drops
// it; the others still get it.
#pragma once
#include <cstdint>

#include "notes/notetypes.h"

// One channel event: status byte, two data bytes, at MIDI time `ltime` (ticks).
typedef void (*tchannelproc)(int32_t ltime, uint8_t status, uint8_t data1, uint8_t data2);

struct tmidioutput {
    const char* name;
    tchannelproc channelevent;
};

constexpr int cmaxoutputs = 4;  // the file and up to three more

// Adds an entry after those already there; false when the list is full or it is there already.
bool addmidioutput(const tmidioutput& out);
// Takes an entry (found by its procedure) off the list; the file stays.
void removemidioutput(tchannelproc channelevent);
int midioutputcount();

// The events as note tracking and the closing of the track hand them to the list.
void outnoteon(int32_t ltime, const tnpairs& thenote);
void outnoteoff(int32_t ltime, const tnpairs& thenote);
void outalloff(int32_t ltime);
// A note-on or note-off to the file alone, or to the entries after it alone: the pitch analysis
// gives the file each note at its true onset and the live outputs each decision as it is made.
void outfilenote(bool on, int32_t ltime, const tnpairs& thenote);
void outlivenote(bool on, int32_t ltime, const tnpairs& thenote);
