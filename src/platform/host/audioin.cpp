// Opening an audio input by the name given on the command line.
#include <string>

#include "platform/host/audioin.h"
#include "platform/host/options.h"
#include "platform/host/soundsetup.h"

namespace host {

// The name is read as --input reads it, so both accept and refuse the same names.
std::unique_ptr<audio_input> open_audio_input(const std::string& name, std::string& error) {
    platform_options o;
    if (!parse_input(name, o, error)) return nullptr;
    return open_audio_input(o, error);
}

}  // namespace host
