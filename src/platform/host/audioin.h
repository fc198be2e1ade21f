// Audio inputs of the emulated card: a file (any format libsndfile reads, mixed to mono and
// resampled with libsoxr to the rate the card's sample clock runs at, planned again whenever the
// timer is reprogrammed), a live capture device through SDL2, and a tone generator.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/card.h"

namespace host {

class audio_input : public pc::card_input {
  public:
    // A live input paces real time by the device's sample count (device_ns).
    virtual bool live() const { return false; }
    // Nanoseconds of input that have arrived and can be read at the card's rate (before the
    // device's first sound: the time waited for it). Only meaningful for a live input; asked
    // on the program's thread.
    virtual uint64_t device_ns() const { return 0; }
    // Seconds of input from start to end, as the open input knows it; 0 when it has no end or
    // cannot tell (a live device, a pipe, an endless tone).
    virtual double seconds() const { return 0.0; }
    // The largest magnitude of any sample of the whole input (full scale 1.0), for an input that
    // can tell before it is read (a file that can seek); -1 when it cannot.
    virtual double peak() const { return -1.0; }
    // Multiplies every sample by `g` before it is handed out, as the input makes it, where the
    // card's reads pay nothing for it; asked before the input is read. False when the input
    // cannot, and the gain is then applied to what it hands out.
    virtual bool take_gain(float g) {
        (void)g;
        return false;
    }
    // Called once, from a read, when a finite input has been used up (later reads are silence).
    void on_end(std::function<void()> handler) { end_handler_ = std::move(handler); }
    bool ended() const { return ended_; }

  protected:
    void report_end() {
        if (ended_) return;
        ended_ = true;
        if (end_handler_) end_handler_();
    }

  private:
    std::function<void()> end_handler_;
    bool ended_ = false;
};

// Each returns null, with a one-line reason in `error`, when the input cannot be opened.
std::unique_ptr<audio_input> open_file_input(const std::string& path, std::string& error);
// `device` is a capture device name as SDL lists it, or "" for the default device.
std::unique_ptr<audio_input> open_live_input(const std::string& device, std::string& error);
// A sine of amplitude 0.5 at `hz`; it ends after `seconds` (0: never).
std::unique_ptr<audio_input> open_tone_input(double hz, double seconds, std::string& error);
// A regular file that this program reads as audio.
bool is_audio_file(const std::string& path);
// By name: "tone:HZ[:SECONDS]", "live" (default device), "live:DEVICE", or else a file path.
std::unique_ptr<audio_input> open_audio_input(const std::string& name, std::string& error);

}  // namespace host
