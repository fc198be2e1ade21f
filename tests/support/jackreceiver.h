// An RtMidi input on the test's own JACK server (see soundservers.h) that keeps every message
// it is given, in order.
#pragma once
#include <RtMidi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class jack_receiver {
  public:
    jack_receiver() : in_(RtMidi::UNIX_JACK, "mirelath-test") {
        in_.ignoreTypes(false, false, false);
        in_.setCallback(&jack_receiver::on_message, this);
        in_.openVirtualPort("in");
    }
    // The port closes before the messages it kept go: no callback comes after.
    ~jack_receiver() {
        in_.cancelCallback();
        in_.closePort();
    }
    static constexpr const char* port = "mirelath-test:in";
    // Waits (at most 10 s) until `n` messages have come.
    std::vector<std::vector<uint8_t>> wait_for(size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> l(m_);
                if (got_.size() >= n || std::chrono::steady_clock::now() > give_up) return got_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::vector<uint8_t>> received() {
        std::lock_guard<std::mutex> l(m_);
        return got_;
    }

  private:
    static void on_message(double, std::vector<unsigned char>* m, void* self) {
        auto* me = static_cast<jack_receiver*>(self);
        std::lock_guard<std::mutex> l(me->m_);
        me->got_.emplace_back(m->begin(), m->end());
    }
    // Declared last: made after what its callback fills, and closed before that goes.
    std::mutex m_;
    std::vector<std::vector<uint8_t>> got_;
    RtMidiIn in_;
};

}  // namespace testsupport
