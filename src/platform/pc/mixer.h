// The card's mixer: source levels and mute, set by the card's mixer utility through its link.
#pragma once
#include <string>

namespace pc {

enum class mixer_source { fm, pcm, intl, ext, speaker, mic, count };

struct mixer_state {
    int level[static_cast<int>(mixer_source::count)];
    bool mute;
};

// Power-on state: every level 50 except MIC at 70 (unity gain), mute off.
void mixer_reset();
const mixer_state& mixer();
// Applies one command of the utility's language ("SET MIC TO 35", "TURN MUTE ON", "RESET";
// case-insensitive). Returns false, with a one-line reason in `error`, for a bad command.
bool mixer_apply(const std::string& command, std::string& error);
// Factor the card applies to the captured (MIC) input: level / 70.
double mixer_capture_gain();

}  // namespace pc
