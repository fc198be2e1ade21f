// Note tracking for the pitch analysis: the block's note (the note list the pitch analysis
// leaves) through the note segmentation to the outputs: the file each event at the block it
// belongs to, the live outputs each at the block it is decided in.
#pragma once
#include <cstdint>

// After getpitchnotes: the segmentation takes the block at time mcount; its note-ons and
// note-offs go to the file at their own, earlier, times, and the live decisions to the live
// outputs now. The sounding note is kept in
// last_notes_sent (nlns 0 or 1) for the display.
void sendpitchevents();
// The sounding note ends at `ltime` (the analysis is changed) and nothing is pending.
void endpitchnotes(int32_t ltime);
// A new recording: nothing sounds and nothing is pending (its closing events ended the notes).
void resetpitchtracking();
