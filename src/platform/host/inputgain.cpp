#include "platform/host/inputgain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace host {

namespace {

double from_db(double db) { return std::pow(10.0, db / 20.0); }

constexpr double file_target_db = -1.0;
constexpr double file_leave_db = -6.0;  // a file peaking above this keeps its level
constexpr double agc_low_db = -12.0;    // the automatic gain rises while the peak is under this
constexpr double agc_high_db = -3.0;    // ... and falls at once when a peak passes this
constexpr double agc_sound_db = -70.0;  // ... rising only where the input has sound
constexpr double agc_rise_db_per_s = 6.0;
constexpr double agc_window_s = 1.0;  // the peak is that of the last second
constexpr double agc_step_s = 0.01;   // decided every 10 ms

class gained_input final : public audio_input {
  public:
    gained_input(std::unique_ptr<audio_input> in, double gain, bool automatic)
        : in_(std::move(in)), gain_(gain), automatic_(automatic) {
        in_->on_end([this] { report_end(); });
    }
    bool live() const override { return in_->live(); }
    uint64_t device_ns() const override { return in_->device_ns(); }
    double seconds() const override { return in_->seconds(); }
    double peak() const override { return in_->peak(); }
    void start() override { in_->start(); }
    void set_rate(double hz) override {
        in_->set_rate(hz);
        step_ = std::max<size_t>(1, static_cast<size_t>(hz * agc_step_s));
        steps_ = std::max<size_t>(1, static_cast<size_t>(agc_window_s / agc_step_s));
        rise_ = from_db(agc_rise_db_per_s * agc_step_s);
        peaks_.assign(steps_, 0.0f);
        filled_ = 0;
        step_peak_ = 0.0f;
    }
    void read(float* out, size_t n) override {
        in_->read(out, n);
        if (!automatic_) {
            for (size_t i = 0; i < n; ++i) out[i] *= static_cast<float>(gain_);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            const float a = std::fabs(out[i]);
            step_peak_ = std::max(step_peak_, a);
            out[i] *= static_cast<float>(gain_);
            if (++filled_ >= step_) decide();
        }
    }

  private:
    // Every step: the peak of the last second, the newest step's in the place of the oldest.
    void decide() {
        filled_ = 0;
        peaks_[at_] = step_peak_;
        at_ = (at_ + 1) % steps_;
        step_peak_ = 0.0f;
        const double p = *std::max_element(peaks_.begin(), peaks_.end());
        if (p * gain_ > from_db(agc_high_db)) {
            gain_ = std::max(1.0, from_db(agc_high_db) / p);
        } else if (p * gain_ < from_db(agc_low_db) && p > from_db(agc_sound_db)) {
            gain_ = std::min({gain_ * rise_, from_db(input_gain_max_db), from_db(agc_low_db) / p});
        }
    }

    std::unique_ptr<audio_input> in_;
    double gain_;
    bool automatic_;
    size_t step_ = 1, steps_ = 1, filled_ = 0, at_ = 0;
    double rise_ = 1.0;
    float step_peak_ = 0.0f;
    std::vector<float> peaks_ = std::vector<float>(1, 0.0f);
};

// One gain for the whole input: the input's own when it can take it, the same product of each
// sample and the gain in single precision either way.
std::unique_ptr<audio_input> fixed_gain(std::unique_ptr<audio_input> in, double gain) {
    if (in->take_gain(static_cast<float>(gain))) return in;
    return std::make_unique<gained_input>(std::move(in), gain, false);
}

}  // namespace

bool parse_input_gain(const std::string& value, input_gain& g, std::string& error) {
    if (value == "auto") {
        g = {input_gain::mode::automatic, 0.0};
        return true;
    }
    if (value == "off") {
        g = {input_gain::mode::off, 0.0};
        return true;
    }
    char* end = nullptr;
    const double db = value.empty() ? NAN : std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(db >= input_gain_min_db && db <= input_gain_max_db)) {
        error = "--gain must be auto, off or a number of dB from -30 to 40, not " + value;
        return false;
    }
    g = {input_gain::mode::fixed, db};
    return true;
}

std::unique_ptr<audio_input> with_input_gain(std::unique_ptr<audio_input> in, const input_gain& g, double* applied_db) {
    if (applied_db) *applied_db = 0.0;
    if (!in || g.kind == input_gain::mode::off) return in;
    if (g.kind == input_gain::mode::fixed) {
        if (g.db == 0.0) return in;
        if (applied_db) *applied_db = g.db;
        return fixed_gain(std::move(in), from_db(g.db));
    }
    const double peak = in->peak();
    if (peak < 0.0) return std::make_unique<gained_input>(std::move(in), 1.0, true);
    // A silent file has nothing to bring up.
    if (!(peak > 0.0) || peak >= from_db(file_leave_db)) return in;
    const double db = std::min(input_gain_max_db, file_target_db - 20.0 * std::log10(peak));
    if (applied_db) *applied_db = db;
    return fixed_gain(std::move(in), from_db(db));
}

}  // namespace host
