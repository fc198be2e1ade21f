// The host's sound libraries (ALSA, JACK) write their own diagnostics to the error stream,
// whole walls of them when no card or server is there. Mirelath says what went wrong in one
// line of its own, so their handlers are made silent before any of them is opened.
#pragma once

namespace host {

void quiet_sound_libraries();

}  // namespace host
