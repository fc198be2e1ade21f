// Delta times and the closing of the second track. Private to the MIDDEF module.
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

// A new stream begins at `ltime`: the writers are on the first track and nothing is closed.
void events_newstream(int32_t ltime);
// The first track is complete; from now on all-notes-off and end of track close the second one.
void events_secondtrack();

// The closing all-notes-off and end of track come off the end of the stream again, with the
// time they were written at: after a write that failed the stream is as it was before them.
void events_withdrawclosing();

// The bytes that must follow the stream in the file so that the second track is complete: its
// all-notes-off and end of track, at the time they were last asked for, where they were asked
// for and the stream lacks them (memory ran out, or a write failed); none otherwise. At most 12.
constexpr int cmaxtrailer = 12;
int closingtrailer(uint8_t (&trailer)[cmaxtrailer]);
