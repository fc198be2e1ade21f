// Progress while a file is transcribed, and the summary at the end, on the error stream (never
// mixed into the program's own console texts).
#pragma once
#include <string>

namespace host {

// Starts the progress line for an input of `seconds` (0 when unknown or endless). The line is
// drawn only when the error stream is a terminal, at most four times a second.
void progress_start(double seconds);
void progress_finish();  // clears the progress line
// One summary line for the run that ended with `exit_code`.
std::string run_summary(int exit_code, const std::string& outfile, bool wrote_file);

}  // namespace host
