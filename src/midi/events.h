// Delta times and the events that end the file. Private to the MIDDEF module.
#pragma once
#include <cstdint>

extern int32_t miditime;  // MIDI time of the last event written

typedef uint8_t t4by[4];

constexpr int32_t cmaxdelta = 0x0FFFFFFF;  // the largest delta time four bytes can hold

// Variable-length quantity of `dtime` (clamped to 0 .. cmaxdelta), most significant group first.
void makedelta(int32_t dtime, t4by& deltcode, int16_t& ndbytes);
// Appends the delta time from `miditime` to `ltime`; returns the delta it encoded.
int32_t sendtimecode(int32_t ltime);
void metamusel(int32_t ltime);
// An end of track in the stream: the first track's, which is complete when the file starts.
void endoftrack(int32_t ltime);

// A new stream begins at `ltime`.
void events_newstream(int32_t ltime);

// The bytes that close the second track when the file is written at `ltime`: an all-notes-off
// and the end of track, both at `ltime` (no earlier than the last event). They never enter the
// stream, so the recording goes on unchanged after a write that failed. Returns their count.
constexpr int cmaxclosing = 11;
int closingevents(int32_t ltime, uint8_t (&closing)[cmaxclosing]);
