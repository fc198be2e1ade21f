/*
 * Keeps the card's mixer settings and changes them through text commands. mixer_apply splits a
 * command into upper-case words and matches them against RESET, TURN and SET; a refused command
 * leaves the settings as they were and puts a reason in the error string. The microphone level
 * also feeds a cached capture factor, which has to be worked out again wherever that level can
 * change, as reset and SET do.
 */
#include "platform/pc/mixer.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "platform/pc/clock.h"

namespace pc {

namespace {

mixer_state poweron() {
    mixer_state s{};
    for (int& l : s.level) l = mixer_poweron_level;
    s.level[static_cast<int>(mixer_source::mic)] = mixer_poweron_mic;
    s.mute = mixer_poweron_mute;
    return s;
}

mixer_state state = poweron();

// Mute silences the card's output to the speakers; recording still hears the microphone.
double capture_gain_of(const mixer_state& s) {
    // The cast keeps this from being an integer division: level 35 gives 0.5 and 100 about 1.43,
    // so levels above 70 amplify.
    return static_cast<double>(s.level[static_cast<int>(mixer_source::mic)]) / mixer_unity_mic;
}

struct source_name {
    const char* name;
    mixer_source src;
};
constexpr source_name source_names[] = {
    {"FM", mixer_source::fm},   {"PCM", mixer_source::pcm},         {"INT", mixer_source::intl},
    {"EXT", mixer_source::ext}, {"SPEAKER", mixer_source::speaker}, {"MIC", mixer_source::mic},
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Extraction skips runs of white space, so extra blanks between words do no harm and a blank
// command gives an empty list.
std::vector<std::string> words(const std::string& command) {
    std::istringstream in(upper(command));
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

bool parse_level(const std::string& s, int& level) {
    // Three digits at most keep std::stoi in range, so 100 passes while 101 and 0100 are refused.
    // A sign fails the digit test. For a number such as 101, level has already been overwritten
    // when false is returned.
    if (s.empty() || s.size() > 3) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    level = std::stoi(s);
    return level <= 100;
}

}  // namespace

// Must stay below state: variables in one source file are initialised in order of definition, and
// this one reads the microphone level.
double mixer_capture_factor = capture_gain_of(state);

void mixer_reset() {
    state = poweron();
    mixer_capture_factor = capture_gain_of(state);
}

const mixer_state& mixer() { return state; }

bool mixer_apply(const std::string& command, std::string& error) {
    const std::vector<std::string> w = words(command);
    error.clear();
    if (w.empty()) {
        error = "empty mixer command";
        return false;
    }
    if (w[0] == "RESET" && w.size() == 1) {
        mixer_reset();
        return true;
    }
    if (w[0] == "TURN") {
        if (w.size() == 3 && w[1] == "MUTE" && (w[2] == "ON" || w[2] == "OFF")) {
            state.mute = w[2] == "ON";
            return true;
        }
        error = "expected TURN MUTE ON or TURN MUTE OFF: " + command;
        return false;
    }
    if (w[0] == "SET") {
        if (w.size() != 4 || w[2] != "TO") {
            error = "expected SET <FM|PCM|INT|EXT|SPEAKER|MIC> TO <0..100>: " + command;
            return false;
        }
        const source_name* found = nullptr;
        for (const auto& s : source_names)
            if (w[1] == s.name) found = &s;
        if (!found) {
            error = "unknown mixer source " + w[1] + " (FM, PCM, INT, EXT, SPEAKER or MIC)";
            return false;
        }
        int level = 0;
        if (!parse_level(w[3], level)) {
            error = "mixer level must be a whole number from 0 to 100: " + w[3];
            return false;
        }
        // The samples due so far were converted at the level they heard.
        catch_up();
        state.level[static_cast<int>(found->src)] = level;
        mixer_capture_factor = capture_gain_of(state);
        return true;
    }
    error = "unknown mixer command: " + command;
    return false;
}

}  // namespace pc
