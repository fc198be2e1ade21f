// The input gain ahead of the card, as a microphone preamplifier's: what the card's 8-bit
// converter hears is the input times the gain (and a sample past full scale clips there, as it
// would). A quiet take then keeps its bits: at -30 dBFS peak a note has two or three of them,
// and the pitch analysis' gate shuts most of it out.
//
// - fixed: a gain in dB set by the operator.
// - automatic: a file that can be scanned is brought to a peak of -1 dBFS when its peak lies
//   under -6 dBFS (one gain for the whole take, so its dynamics stay as played; at most
//   +40 dB; a take within 6 dB of full scale has bits enough and is left alone). Any other
//   input (a live device, a pipe, a tone) has a preamplifier's automatic gain: it starts at
//   0 dB, rises by 6 dB a second while the peak of the last second (after the gain) stays under
//   -12 dBFS and there is sound (the input's own peak above -70 dBFS), and falls at once, never
//   below 0 dB, when a peak passes -3 dBFS. It never lowers a loud input.
#pragma once
#include <memory>
#include <string>

#include "platform/host/audioin.h"

namespace host {

struct input_gain {
    enum class mode { off, fixed, automatic };
    mode kind = mode::off;
    double db = 0.0;  // the fixed gain
};

constexpr double input_gain_min_db = -30.0;
constexpr double input_gain_max_db = 40.0;

// "auto", "off" or a number of dB from input_gain_min_db to input_gain_max_db. False with a
// one-line reason otherwise.
bool parse_input_gain(const std::string& value, input_gain& g, std::string& error);

// The input with the gain ahead of it; the input itself when the gain is off (or fixed at 0).
// `applied_db` receives the gain a scanned file was given, or 0.
std::unique_ptr<audio_input> with_input_gain(std::unique_ptr<audio_input> in, const input_gain& g,
                                             double* applied_db = nullptr);

}  // namespace host
