#include "platform/host/soundlibs.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>

namespace host {

namespace {

// ALSA's handler is process-wide, so it also silences the copy SDL loads for audio capture.
void alsa_silent(const char*, int, const char*, int, const char*, ...) {}
void jack_silent(const char*) {}

}  // namespace

void quiet_sound_libraries() {
    static bool done = false;
    if (done) return;
    done = true;
    snd_lib_error_set_handler(&alsa_silent);
    jack_set_error_function(&jack_silent);
    jack_set_info_function(&jack_silent);
}

}  // namespace host
