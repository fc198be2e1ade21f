// A live MIDI output port of the host (the ALSA sequencer through RtMidi, or JACK), named
// "Mirelath", optionally connected to a destination when it opens. Its users see bytes only:
// the MIDI library stays behind this header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

enum class midi_api { alsa, jack };

struct midi_port_request {
    midi_api api = midi_api::alsa;
    std::string destination;  // "" leaves the port unconnected
};

// "alsa", "jack", "alsa:DEST" or "jack:DEST" (the API is the part before the first colon; ""
// is the ALSA sequencer). False with a one-line reason for anything else.
bool parse_midi_request(const std::string& value, midi_port_request& r, std::string& error);

class midi_port {
  public:
    virtual ~midi_port() = default;
    // One complete MIDI message, sent at once. A failure is reported once, on the error stream.
    virtual void send(const uint8_t* bytes, size_t n) = 0;
};

// Null, with a one-line reason in `error`, when there is no sequencer or server to talk to or
// the destination does not exist. The libraries' own messages are kept off the terminal.
std::unique_ptr<midi_port> open_midi_port(const midi_port_request& r, std::string& error);

}  // namespace host
