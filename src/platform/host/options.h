// The platform's own command-line options, taken off before the program counts its arguments.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/inputgain.h"

namespace host {

enum class input_kind { live, file, tone };
enum class pace_kind { automatic, virtual_time, real_time };
enum class display_choice { automatic, window, none };

struct platform_options {
    input_kind input = input_kind::live;
    bool input_given = false;
    std::string input_file;  // file: its path; live: the device name ("" for the default)
    double tone_hz = 0.0;
    double tone_seconds = 0.0;  // 0: until the operator quits
    pace_kind pace = pace_kind::automatic;
    display_choice display = display_choice::automatic;
    std::string png;
    std::string roll;  // --roll: the whole written file as a piano roll picture
    uint32_t heap_bytes = 100000;
    uint16_t heap_base = 0x2000;
    int dma = 1;
    int irq = 10;
    bool midi_out = false;       // --midi-out: a live MIDI port as well as the file
    std::string midi_out_value;  // its value: API[:DESTINATION] ("" for the ALSA sequencer)
    bool tempo_block = false;    // --tempo block: a tick of the file lasts one block
    bool tempo_given = false;    // --tempo given at all (else the analysis chooses)
    std::string analysis;        // "poles" or "pitch"; empty: not given (the program's default)
    std::string output;          // -o: the MIDI file's name, "-" for standard output; empty: not given
    bool gain_given = false;     // --gain: the input gain ahead of the card (see inputgain.h)
    input_gain gain;             // without it: automatic in pitch mode, off in the designed analysis
    bool help = false;
    bool version = false;
    std::vector<std::string> program_args;  // what is left for the program to count
};

// Parses argv[1..]. Returns false with a one-line reason in `error` for a bad option.
bool parse_options(const std::vector<std::string>& argv, platform_options& o, std::string& error);

// What follows an option on the command line.
enum class option_value {
    none,      // nothing: "--name=value" ignores the value
    required,  // "--name=value" or "--name value", whatever the next word looks like
    optional,  // "--name=value", or a next word that does not start with '-', else ""
    ends,      // nothing; every word after it is the program's
};
// One heading of --help and the lines under it.
struct option_usage {
    const char* argument;  // the value's name as --help shows it; nullptr: none
    const char* help;      // its lines, '\n' between them; "{}" stands for `figure()`
    std::string (*figure)() = nullptr;
};
// One option: how it is written, how --help shows it, and what its value does to the options.
struct option_row {
    const char* name;  // "--name", taken as "--name" or "--name=value"; nullptr: none
    const char* word;  // a whole word that means the same ("-o"), or nullptr
    option_value value;
    std::vector<option_usage> usage;
    // Checks the value and puts it into the options; false with a one-line reason in `error`.
    bool (*apply)(const std::string& value, platform_options& o, std::string& error);
};
// Every option, in the order --help shows them.
const std::vector<option_row>& option_table();
// The one reading of an input's name (a file, "tone:HZ[:SECONDS]", "live[:DEVICE]"), as
// --input gives it: fills the input fields of `o`.
bool parse_input(const std::string& value, platform_options& o, std::string& error);
// What can only be checked against the machine, before anything starts: a heap too small for
// start-up, a --png or --roll place that cannot be written or is not a regular file, a MIDI file
// that cannot be written where it is named (or standard output that is a terminal or closed).
bool check_options(const platform_options& o, std::string& error);
// The MIDI file the program will write: -o's name, else the one its environment names, else
// the program's own default.
std::string output_name(const platform_options& o);
// The smallest heap with which start-up completes, at `heap_base`, with a graphics driver file
// of `driver_bytes` (0: none found, so graphics takes nothing).
uint32_t smallest_heap(uint16_t heap_base, uint32_t driver_bytes);
// The size of the graphics driver file the program will load (0 when there is none).
uint32_t installed_driver_bytes();
std::string usage_text();
std::string version_text();

}  // namespace host
