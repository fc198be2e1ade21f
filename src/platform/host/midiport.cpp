#include "platform/host/midiport.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/host/bounded.h"
#include "platform/host/console.h"
#include "platform/host/soundlibs.h"

namespace host {

namespace {

constexpr const char* port_name = "Mirelath";
// How long a MIDI server may take to open the port before the run goes on without it.
constexpr std::chrono::seconds open_patience{5};

const char* api_name(midi_api a) { return a == midi_api::jack ? "JACK" : "the ALSA sequencer"; }

// RtMidi writes a failure to std::cerr before it throws or calls back; the one line Mirelath
// prints says the same, so the library's copy is kept off the terminal while it runs.
class cerr_hush {
  public:
    cerr_hush() : old_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~cerr_hush() { std::cerr.rdbuf(old_); }
    cerr_hush(const cerr_hush&) = delete;
    cerr_hush& operator=(const cerr_hush&) = delete;

  private:
    std::ostringstream sink_;
    std::streambuf* old_;
};

// Where a destination names a port: JACK's full name ("client:port"); the ALSA sequencer's as
// RtMidi gives it ("client:port 20:0"), by that whole text, its name part or its numbers, as
// `aconnect -l` shows them, or by the client's name alone for its first port.
bool names_port(const std::string& listed, const std::string& dest) {
    if (listed == dest) return true;
    const size_t sp = listed.rfind(' ');
    if (sp == std::string::npos) return false;
    const std::string names = listed.substr(0, sp), numbers = listed.substr(sp + 1);
    if (dest == names || dest == numbers) return true;
    const size_t c = names.find(':');
    return c != std::string::npos && dest == names.substr(0, c);
}

class rtmidi_port final : public midi_port {
  public:
    explicit rtmidi_port(midi_api api) : api_(api) {}

    bool open(const std::string& dest, std::string& error) {
        // RtMidi's JACK output, finding no server, keeps a buffer it never frees: a server is
        // looked for first.
        if (api_ == midi_api::jack && !jack_answers()) return fail(error, "no JACK server is running");
        for (int tries = 1;; ++tries) {
            if (attempt(dest, error)) return true;
            // A server that has just answered may be too busy to take another client at once.
            if (api_ != midi_api::jack || tries == 3 || message_.find("not running") == std::string::npos) return false;
            failed_ = false;
            message_.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

  private:
    bool attempt(const std::string& dest, std::string& error) {
        cerr_hush hush;
        try {
            out_ =
                std::make_unique<RtMidiOut>(api_ == midi_api::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, port_name);
            out_->setErrorCallback(&rtmidi_port::on_error, this);
            // A JACK client with no server behind it only warns; it must not look like a port.
            if (failed_) return fail(error, "");
            if (dest.empty()) {
                // (RtMidi counts a virtual port as not open; only an error says it failed.)
                out_->openVirtualPort(port_name);
                if (failed_) return fail(error, "");
            } else {
                const unsigned n = out_->getPortCount();
                unsigned found = n;
                for (unsigned i = 0; i < n && found == n; ++i)
                    if (names_port(out_->getPortName(i), dest)) found = i;
                if (failed_) return fail(error, "");
                if (found == n) {
                    error = std::string("MIDI output: ") + api_name(api_) + " has no port \"" + dest + "\"";
                    return false;
                }
                out_->openPort(found, port_name);
                if (failed_ || !out_->isPortOpen()) return fail(error, "");
            }
        } catch (const RtMidiError& e) {
            return fail(error, e.getMessage());
        }
        return true;
    }

  public:
    void send(const uint8_t* bytes, size_t n) override {
        if (!out_ || n == 0) return;
        cerr_hush hush;
        try {
            out_->sendMessage(bytes, n);
        } catch (const RtMidiError& e) {
            message_ = e.getMessage();
            failed_ = true;
        }
        if (failed_ && !told_) {
            told_ = true;
            std::fprintf(stderr, "mirelath: MIDI output: %s\n", message_.c_str());
        }
    }

  private:
    static void on_error(RtMidiError::Type type, const std::string& text, void* self) {
        auto* me = static_cast<rtmidi_port*>(self);
        if (type == RtMidiError::WARNING && text.find("not running") == std::string::npos &&
            text.find("error creating") == std::string::npos)
            return;
        me->failed_ = true;
        if (me->message_.empty()) me->message_ = text;
    }

    static bool jack_answers() {
        jack_client_t* c = jack_client_open("Mirelath", JackNoStartServer, nullptr);
        if (!c) return false;
        jack_client_close(c);
        return true;
    }

    bool fail(std::string& error, const std::string& thrown) {
        std::string why = thrown.empty() ? message_ : thrown;
        if (why.empty()) why = "the port would not open";
        error = std::string("MIDI output: cannot reach ") + api_name(api_) + " (" + why + ")";
        out_.reset();
        return false;
    }

    midi_api api_;
    std::unique_ptr<RtMidiOut> out_;
    bool failed_ = false;
    bool told_ = false;
    std::string message_;
};

}  // namespace

bool parse_midi_request(const std::string& value, midi_port_request& r, std::string& error) {
    const size_t c = value.find(':');
    const std::string api = value.substr(0, c);
    if (api.empty() || api == "alsa") {
        r.api = midi_api::alsa;
    } else if (api == "jack") {
        r.api = midi_api::jack;
    } else {
        error = "--midi-out must be alsa or jack, with :DESTINATION if wanted, not " + value;
        return false;
    }
    r.destination = c == std::string::npos ? "" : value.substr(c + 1);
    if (c != std::string::npos && r.destination.empty()) {
        error = "--midi-out " + value + ": the destination after the colon is missing";
        return false;
    }
    return true;
}

// A server that takes the connection and never answers (a JACK server that is stopped) would
// hold the start for a minute or more: the port is opened on a thread of its own and waited
// for a while, or until a quit.
std::unique_ptr<midi_port> open_midi_port(const midi_port_request& r, std::string& error) {
    quiet_sound_libraries();
    bool waited_out = false;
    auto port = open_bounded<midi_port>(
        [r](std::string& e) {
            auto p = std::make_unique<rtmidi_port>(r.api);
            if (!p->open(r.destination, e)) p.reset();
            return p;
        },
        open_patience, error, waited_out);
    if (waited_out) {
        error = std::string("MIDI output: cannot reach ") + api_name(r.api) + " (" +
                (console_quit_pending() ? std::string("stopped while waiting for it")
                                        : "it did not answer within " + std::to_string(open_patience.count()) + " s") +
                ")";
    }
    return port;
}

}  // namespace host
