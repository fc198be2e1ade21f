// The run's figures as the program hands them to the platform for its progress line and its
// summary. The program fills the record as it goes; the platform only reads it.
#pragma once
#include <cstdint>
#include <string>

namespace host {

struct run_figures {
    int64_t blocks_counted = 0;   // blocks the card completed, over every file of the run
    int64_t blocks_taken = 0;     // blocks the capture loop took from the ring
    int64_t blocks_analysed = 0;  // of those, blocks loud enough to analyse
    double peak_level = 0.0;      // the loudest level a block taken was measured at
    double level_gate = 0.0;      // the level a block had to exceed to be analysed
    int32_t noteons = 0;          // note-on events: the run's while capturing, the file's at the end
    int32_t poles_noteons = 0;    // of the note-ons of the run, those the designed analysis made
    double poles_seconds = 0.0;   // the sound it analysed (its blocks above the level gate)
    int32_t event_bytes = 0;      // the longest stream of events held
    bool ran_out = false;         // event memory ran out and recording stopped early
    bool wrote = false;           // the run's final file was written
    std::string file;             // its name
    std::string rescued;          // where the recording went when its file could not be written
    std::string analysis;         // the analysis in use when it was written
    double input_gain_db = 0.0;   // the gain a scanned file was given ahead of the card (the
                                  // platform's own figure, set after the program has run)
};

extern run_figures figures;

}  // namespace host
