// The notes of a Standard MIDI File, in seconds: what a picture of the whole file needs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct smf_note {
    int key = 0;       // 0 .. 127
    int velocity = 0;  // of its note-on, 1 .. 127
    int channel = 0;
    double start = 0.0, end = 0.0;  // seconds from the file's start
};

struct smf_notes {
    std::vector<smf_note> notes;  // in the order they start
    double seconds = 0.0;         // the file's length: its last event, note or end of track
};

// Reads the file's bytes: every track (format 0 or 1), its tempo map (set-tempo events of any
// track; 500000 microseconds a quarter note until the first) or its SMPTE time division. A
// note lasts from its note-on to the first note-off of its key and channel (a note-on of
// velocity 0 is a note-off); a second note-on of a sounding key ends the first there, and a
// note still sounding at the end lasts until the end of its track. False with a reason in
// `why` for bytes that are not such a file.
bool smf_read(const std::vector<uint8_t>& bytes, smf_notes& out, std::string& why);

}  // namespace host
