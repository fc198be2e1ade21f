// The card's mixer: source levels and mute, set by the card's mixer utility through its link.
#pragma once
#include <string>

namespace pc {

enum class mixer_source { fm, pcm, intl, ext, speaker, mic, count };

struct mixer_state {
    int level[static_cast<int>(mixer_source::count)];
    bool mute;
};

// Power-on state: every level 50 except MIC at 70, which is unity gain; mute off.
constexpr int mixer_poweron_level = 50;
constexpr int mixer_poweron_mic = 70;
constexpr int mixer_unity_mic = 70;
constexpr bool mixer_poweron_mute = false;

void mixer_reset();
const mixer_state& mixer();
// Applies one command of the utility's language ("SET MIC TO 35", "TURN MUTE ON", "RESET";
// case-insensitive). Returns false, with a one-line reason in `error`, for a bad command.
bool mixer_apply(const std::string& command, std::string& error);
// Factor the card applies to the captured (MIC) input: level / 70. The card asks for it at
// every run of samples, so it is worked out when the level changes.
extern double mixer_capture_factor;
inline double mixer_capture_gain() { return mixer_capture_factor; }

}  // namespace pc
