// Opening an audio input by the name given on the command line.
#include <cmath>
#include <string>

#include "platform/host/audioin.h"

namespace host {

namespace {

bool parse_number(const std::string& s, double& v) {
    if (s.empty()) return false;
    size_t used = 0;
    try {
        v = std::stod(s, &used);
    } catch (...) {
        return false;
    }
    return used == s.size() && std::isfinite(v);
}

}  // namespace

std::unique_ptr<audio_input> open_audio_input(const std::string& name, std::string& error) {
    if (name.rfind("tone:", 0) == 0) {
        const std::string rest = name.substr(5);
        const size_t colon = rest.find(':');
        double hz = 0.0, seconds = 0.0;
        const bool ok = parse_number(rest.substr(0, colon), hz) &&
                        (colon == std::string::npos || parse_number(rest.substr(colon + 1), seconds));
        if (!ok) {
            error = "bad tone input \"" + name + "\": expected tone:HZ or tone:HZ:SECONDS";
            return nullptr;
        }
        return open_tone_input(hz, seconds, error);
    }
    if (name == "live") return open_live_input("", error);
    if (name.rfind("live:", 0) == 0) return open_live_input(name.substr(5), error);
    return open_file_input(name, error);
}

}  // namespace host
