// Progress while a file is transcribed, and the summary at the end, on the error stream (never
// mixed into the program's own console texts). Both show the figures the program keeps in
// host::figures.
#pragma once
#include <string>

#include "platform/host/figures.h"

namespace host {

// Starts the progress line for an input of `seconds` (0 when unknown or endless). The line is
// drawn only when the error stream is a terminal, at most four times a second.
void progress_start(double seconds);
// Takes the progress line off the terminal, if it is there; anything else written to the
// terminal goes through here first (the console does it itself).
void progress_clear();
void progress_finish();  // clears the progress line for good
// One summary line for the run that ended with `exit_code`.
std::string run_summary(int exit_code, const run_figures& f);
// A line that suggests the pitch analysis when the designed one made more note-ons than a
// melody holds (more than 8 a second of the sound it analysed, over a second of it at least);
// "" otherwise.
std::string analysis_hint(const run_figures& f);

}  // namespace host
