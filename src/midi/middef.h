// The in-memory MIDI stream (a chain of chunks on the heap), its event writers, and the file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "notes/notetypes.h"

extern bool stop;  // set when memory for another chunk ran out

// ---- settings of the file (defaults set by the driver, the name changed by the live menu) ----
extern uint16_t tpq;          // ticks per quarter note
extern std::string outfname;  // the file written at the end and by the live menu's "W"

// The credit text of the first track's copyright event (at most 127 characters).
constexpr std::string_view ccredit = "transcribed by Mirelath";

enum texttype { general, copyright, track, instrument, lyric, marking, cue };

void setnoteon(int32_t ltime, const tnpairs& thenote);
void setnoteoff(int32_t ltime, const tnpairs& thenote);
void metatimesig(int32_t ltime);
void metatempo(int32_t ltime, int32_t msperq);
// A tempo event on the track being recorded, unless `usperq` is the tempo in force already
// (the stream's last tempo event) or the track is closed.
void settempo(int32_t ltime, int32_t usperq);
// After the sample rate changed: with the block tempo (tempo.h), a tempo event at `ltime` on the
// track being recorded, when the tempo is not the one already in force.
void tempochanged(int32_t ltime);
void metatext(int32_t ltime, texttype whatis, const std::string& trname);

void startmidifile(const int32_t& ltime, int32_t msperq, uint16_t tpq, const std::string& trname);
// Writes the stream to `fname`, its second track closed at `ltime` (an all-notes-off and the end
// of track, which the file gets after the stream's last byte), and frees the stream. On failure
// the previous file of that name is left as it was, a message naming the file and the error is
// written on the console, the stream is kept as it is (a later write closes the track at its
// own time), and false is returned.
bool writemidifile(const std::string& fname, int32_t ltime);

// Whether a file of `fname` can be written: true, or false with the reason in `why`.
bool midifileplace(const std::string& fname, std::string& why);

// The recording's file, as the driver starts it and as the live menu's "W" starts the next one:
// a new stream at time mcount, division tpq, second track "mirelathed".
void newmidifile();
// The end of a recording, at shutdown and at the live menu's "W": the outputs get the closing
// all-notes-off and the stream goes to outfname, closed at mcount. False (the stream kept as
// it is) when the file could not be written.
bool closeandwrite();
// At the end of the run, a recording with no note-on since "W" wrote outfname: that file is
// not replaced by an empty take. Then the outputs get their closing events, the stream is
// dropped, one line says so, the file's note-ons go to `noteons`, and true is returned.
bool keepwrittenfile(int32_t& noteons);
void forgetwritten();  // a new run: no file written yet
// A recording whose file could not be written goes to a name of its own in the temporary
// folder; one line says where. True with that name in `where` when it got there.
bool rescuemidifile(std::string& where);

// Figures for the run summary.
int32_t midi_stream_bytes();       // bytes in the stream now (0 when none)
int32_t midi_noteons_written();    // note-on events appended since the program started
int32_t midi_stream_noteons();     // note-on events of the stream last started
int32_t midi_peak_stream_bytes();  // the longest stream held (written or still open)
