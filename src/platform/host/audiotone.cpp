// A tone generator: a sine computed at whatever rate the card's sample clock runs.
#include <cmath>
#include <numbers>

#include "platform/host/audioin.h"

namespace host {

namespace {

constexpr double amplitude = 0.5;

class tone_input final : public audio_input {
  public:
    tone_input(double hz, double seconds) : hz_(hz), seconds_(seconds) {}

    // Phase and elapsed time carry over, so the sine goes on without a jump.
    void set_rate(double hz) override { rate_ = hz; }
    double seconds() const override { return seconds_; }

    void read(float* out, size_t n) override {
        // At 1000 Hz and a rate of 16000 this is a sixteenth of a turn, 16 samples a cycle.
        const double dphase = 2.0 * std::numbers::pi * hz_ / rate_;
        for (size_t i = 0; i < n; ++i) {
            // A length of 0 never ends; past any other, each sample is silence and calls
            // report_end again.
            if (seconds_ > 0.0 && elapsed_ >= seconds_) {
                out[i] = 0.0f;
                report_end();
                continue;
            }
            out[i] = static_cast<float>(amplitude * std::sin(phase_));
            phase_ += dphase;
            // Kept small so precision holds on long runs; one subtraction is enough while hz_ is
            // at most rate_.
            if (phase_ >= 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
            elapsed_ += 1.0 / rate_;
        }
    }

  private:
    double hz_;
    double seconds_;
    double rate_ = 16000.0;
    double phase_ = 0.0;
    double elapsed_ = 0.0;
};

}  // namespace

std::unique_ptr<audio_input> open_tone_input(double hz, double seconds, std::string& error) {
    // The negated comparison refuses NaN too.
    if (!(hz > 0.0) || !std::isfinite(hz)) {
        error = "a tone needs a frequency above 0 Hz";
        return nullptr;
    }
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
        error = "a tone's length must be 0 (endless) or more seconds";
        return nullptr;
    }
    return std::make_unique<tone_input>(hz, seconds);
}

}  // namespace host
