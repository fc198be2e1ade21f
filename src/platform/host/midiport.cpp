#include "platform/host/midiport.h"

#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// The ALSA sequencer's port, through RtMidi.
class rtmidi_port final : public midi_port {
  public:
    explicit rtmidi_port(midi_api api) : api_(api) {}

    bool open(const std::string& dest, std::string& error) { return attempt(dest, error); }

  private:
    bool attempt(const std::string& dest, std::string& error) {
        cerr_hush hush;
        try {
            out_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, port_name);
            out_->setErrorCallback(&rtmidi_port::on_error, this);
            // A client that could not be made only warns; it must not look like a port.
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

// JACK MIDI through libjack itself. Messages go to the process callback through a lock-free
// ring, each as its length and its bytes, and leave whole and in order. The client is only ever
// closed by deactivating it first: a port taken from an active client races with the server's
// latency notifications inside libjack and can crash its notification thread.
class jack_port final : public midi_port {
  public:
    jack_port() = default;
    jack_port(const jack_port&) = delete;
    jack_port& operator=(const jack_port&) = delete;
    ~jack_port() override {
        if (!client_) return;
        if (active_) {
            drain();
            jack_deactivate(client_);
        }
        jack_client_close(client_);
        if (ring_) jack_ringbuffer_free(ring_);
    }

    bool open(const std::string& dest, std::string& error) {
        jack_status_t status{};
        // A server that has just started may be too busy to take another client at once.
        bool none = true;
        for (int tries = 1; !client_; ++tries) {
            client_ = jack_client_open(port_name, JackNoStartServer, &status);
            if (client_) break;
            none = none && (status & JackServerFailed);
            if (tries == 3) return fail(error, none ? "no JACK server is running" : why(status));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::string target;
        if (!dest.empty()) {
            const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
            for (size_t i = 0; ports && ports[i] && target.empty(); ++i)
                if (names_port(ports[i], dest)) target = ports[i];
            if (ports) jack_free(ports);
            if (target.empty()) {
                error = std::string("MIDI output: JACK has no port \"") + dest + "\"";
                return false;
            }
        }
        ring_ = jack_ringbuffer_create(ring_bytes);
        if (!ring_) return fail(error, "no memory for the port's buffer");
        port_ = jack_port_register(client_, port_name, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port_) return fail(error, "the port would not open");
        if (jack_set_process_callback(client_, &jack_port::process, this) != 0 || jack_activate(client_) != 0)
            return fail(error, "the client would not start");
        active_ = true;
        if (!target.empty() && jack_connect(client_, jack_port_name(port_), target.c_str()) != 0)
            return fail(error, "cannot connect to " + target);
        return true;
    }

    void send(const uint8_t* bytes, size_t n) override {
        if (n == 0) return;
        std::lock_guard<std::mutex> l(send_m_);
        const uint32_t len = static_cast<uint32_t>(n);
        // The length goes in after the bytes' room is known, so the callback sees whole messages only.
        if (jack_ringbuffer_write_space(ring_) < sizeof len + n) {
            if (!told_) {
                told_ = true;
                std::fprintf(stderr, "mirelath: MIDI output: JACK is not taking the messages (its buffer is full)\n");
            }
            return;
        }
        jack_ringbuffer_data_t room[2];
        jack_ringbuffer_get_write_vector(ring_, room);
        put(room, 0, &len, sizeof len);
        put(room, sizeof len, bytes, n);
        jack_ringbuffer_write_advance(ring_, sizeof len + n);
    }

  private:
    static constexpr size_t ring_bytes = 1 << 16;
    // How long a close waits for what was sent to leave, when the server is slow or frozen.
    static constexpr std::chrono::milliseconds drain_patience{1000};

    static void put(jack_ringbuffer_data_t* room, size_t at, const void* from, size_t n) {
        const auto* src = static_cast<const char*>(from);
        for (size_t i = 0; i < n; ++i, ++at) {
            if (at < room[0].len)
                room[0].buf[at] = src[i];
            else
                room[1].buf[at - room[0].len] = src[i];
        }
    }

    static int process(jack_nframes_t frames, void* self) {
        auto* me = static_cast<jack_port*>(self);
        void* out = jack_port_get_buffer(me->port_, frames);
        jack_midi_clear_buffer(out);
        for (;;) {
            uint32_t len = 0;
            const size_t ready = jack_ringbuffer_read_space(me->ring_);
            if (ready < sizeof len) break;
            jack_ringbuffer_peek(me->ring_, reinterpret_cast<char*>(&len), sizeof len);
            if (ready < sizeof len + len) break;
            // A cycle's buffer that is full keeps the rest for the next cycle, in order.
            jack_midi_data_t* at = jack_midi_event_reserve(out, 0, len);
            if (!at) break;
            jack_ringbuffer_read_advance(me->ring_, sizeof len);
            jack_ringbuffer_read(me->ring_, reinterpret_cast<char*>(at), len);
        }
        me->cycles_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    // Waits until the callback has taken every message and one more cycle has passed, so that
    // the last ones have left the port before it goes.
    void drain() {
        const auto give_up = std::chrono::steady_clock::now() + drain_patience;
        while (jack_ringbuffer_read_space(ring_) > 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t seen = cycles_.load(std::memory_order_acquire);
        while (cycles_.load(std::memory_order_acquire) < seen + 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static std::string why(jack_status_t status) {
        if (status & JackServerFailed) return "the JACK server is not running";
        if (status & JackServerError) return "the JACK server refused the client";
        if (status & JackNameNotUnique) return "the client's name is taken";
        return "the client would not open";
    }

    bool fail(std::string& error, const std::string& why) {
        error = std::string("MIDI output: cannot reach JACK (") + why + ")";
        return false;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
    bool active_ = false;
    bool told_ = false;
    std::mutex send_m_;
    std::atomic<uint64_t> cycles_{0};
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
            std::unique_ptr<midi_port> made;
            if (r.api == midi_api::jack) {
                auto p = std::make_unique<jack_port>();
                if (p->open(r.destination, e)) made = std::move(p);
            } else {
                auto p = std::make_unique<rtmidi_port>(r.api);
                if (p->open(r.destination, e)) made = std::move(p);
            }
            return made;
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
