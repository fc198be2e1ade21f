// A JACK MIDI input on the test's own JACK server (see soundservers.h) that keeps every message
// it is given, in order.
#pragma once
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The process callback copies each event into a lock-free ring (its length, then its bytes);
// the test's thread takes them from there. The client is closed by deactivating it first, never
// by taking its port away while it runs (libjack races with the server's notifications then).
class jack_receiver {
  public:
    jack_receiver() {
        client_ = jack_client_open("mirelath-test", JackNoStartServer, nullptr);
        if (!client_) throw std::runtime_error("jack_receiver: no JACK server to receive on");
        ring_ = jack_ringbuffer_create(1 << 16);
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!ring_ || !port_ || jack_set_process_callback(client_, &jack_receiver::process, this) != 0 ||
            jack_activate(client_) != 0) {
            close();
            throw std::runtime_error("jack_receiver: the input port would not open");
        }
    }
    // No callback comes after the client is closed.
    ~jack_receiver() { close(); }
    jack_receiver(const jack_receiver&) = delete;
    jack_receiver& operator=(const jack_receiver&) = delete;

    static constexpr const char* port = "mirelath-test:in";
    // Waits (at most 10 s) until `n` messages have come.
    std::vector<std::vector<uint8_t>> wait_for(size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> l(m_);
                take();
                if (got_.size() >= n || std::chrono::steady_clock::now() > give_up) return got_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::vector<uint8_t>> received() {
        std::lock_guard<std::mutex> l(m_);
        take();
        return got_;
    }

  private:
    static int process(jack_nframes_t frames, void* self) {
        auto* me = static_cast<jack_receiver*>(self);
        void* in = jack_port_get_buffer(me->port_, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) != 0) continue;
            const uint32_t len = static_cast<uint32_t>(e.size);
            // A message that does not fit is dropped whole; the test then sees it missing.
            if (jack_ringbuffer_write_space(me->ring_) < sizeof len + len) continue;
            jack_ringbuffer_write(me->ring_, reinterpret_cast<const char*>(&len), sizeof len);
            jack_ringbuffer_write(me->ring_, reinterpret_cast<const char*>(e.buffer), len);
        }
        return 0;
    }
    // Moves whole messages from the ring to `got_` (the callback writes a length before its bytes).
    void take() {
        for (;;) {
            uint32_t len = 0;
            const size_t ready = jack_ringbuffer_read_space(ring_);
            if (ready < sizeof len) return;
            jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&len), sizeof len);
            if (ready < sizeof len + len) return;
            jack_ringbuffer_read_advance(ring_, sizeof len);
            std::vector<uint8_t> m(len);
            jack_ringbuffer_read(ring_, reinterpret_cast<char*>(m.data()), len);
            got_.push_back(std::move(m));
        }
    }
    void close() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
            client_ = nullptr;
        }
        if (ring_) jack_ringbuffer_free(ring_);
        ring_ = nullptr;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
    std::mutex m_;
    std::vector<std::vector<uint8_t>> got_;
};

}  // namespace testsupport
