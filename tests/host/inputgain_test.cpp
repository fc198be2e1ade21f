// The input gain ahead of the card: what it makes of the samples an input hands the card.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/host/audioin.h"
#include "platform/host/inputgain.h"

namespace {

namespace fs = std::filesystem;

constexpr double rate = 8000.0;

double db(double x) { return 20.0 * std::log10(x); }

struct temp_file {
    std::string path = (fs::temp_directory_path() / ("mirelath-gain-" + std::to_string(getpid()) + ".wav")).string();
    ~temp_file() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// A 16-bit WAV of a 440 Hz sine at `amp` for `seconds`, at `rate`.
void write_sine(const std::string& path, double amp, double seconds) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    std::vector<float> v(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    sf_writef_float(sf, v.data(), static_cast<sf_count_t>(v.size()));
    sf_close(sf);
}

// A live-like input that cannot be scanned: a sine whose amplitude the test sets as it goes.
class sine_input final : public host::audio_input {
  public:
    double amp = 0.01;
    void set_rate(double) override {}
    void read(float* out, size_t n) override {
        for (size_t i = 0; i < n; ++i, ++k_)
            out[i] =
                static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(k_) / rate));
    }

  private:
    size_t k_ = 0;
};

std::vector<float> take(host::audio_input& in, double seconds) {
    std::vector<float> v(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < v.size(); i += 100) in.read(v.data() + i, std::min<size_t>(100, v.size() - i));
    return v;
}

double peak_of(const std::vector<float>& v, size_t from = 0) {
    double p = 0.0;
    for (size_t i = from; i < v.size(); ++i) p = std::max(p, static_cast<double>(std::fabs(v[i])));
    return p;
}

TEST(InputGain, SettingsAreAutoOffOrDecibelsInRange) {
    const struct {
        const char* value;
        bool ok;
        host::input_gain::mode kind;
        double db;
    } cases[] = {
        {"auto", true, host::input_gain::mode::automatic, 0.0},
        {"off", true, host::input_gain::mode::off, 0.0},
        {"12", true, host::input_gain::mode::fixed, 12.0},
        {"-30", true, host::input_gain::mode::fixed, -30.0},
        {"40", true, host::input_gain::mode::fixed, 40.0},
        {"2.5", true, host::input_gain::mode::fixed, 2.5},
        {"40.5", false, {}, 0.0},
        {"-31", false, {}, 0.0},
        {"12dB", false, {}, 0.0},
        {"", false, {}, 0.0},
        {"nan", false, {}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        host::input_gain g;
        std::string error;
        ASSERT_EQ(host::parse_input_gain(c.value, g, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(g.kind, c.kind);
            EXPECT_EQ(g.db, c.db);
        } else {
            EXPECT_EQ(error, std::string("--gain must be auto, off or a number of dB from -30 to 40, not ") + c.value);
        }
    }
}

// A file is scanned: a quiet one is brought to -1 dBFS by one gain for the whole take, one
// within 6 dB of full scale is left as it is, and a fixed gain is that gain.
TEST(InputGain, AFileIsBroughtUpByOneGainOrLeftAlone) {
    const struct {
        double amp;
        host::input_gain g;
        double gain_db;  // the gain expected, 0 for none
    } cases[] = {
        {std::pow(10.0, -30.0 / 20), {host::input_gain::mode::automatic, 0.0}, 29.0},
        {std::pow(10.0, -12.0 / 20), {host::input_gain::mode::automatic, 0.0}, 11.0},
        {std::pow(10.0, -5.0 / 20), {host::input_gain::mode::automatic, 0.0}, 0.0},
        {std::pow(10.0, -80.0 / 20), {host::input_gain::mode::automatic, 0.0}, 40.0},
        {0.25, {host::input_gain::mode::fixed, 6.0}, 6.0},
        {0.25, {host::input_gain::mode::off, 0.0}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(db(c.amp));
        SCOPED_TRACE(static_cast<int>(c.g.kind));
        temp_file f;
        write_sine(f.path, c.amp, 1.0);
        std::string error;
        auto plain = host::open_file_input(f.path, error);
        ASSERT_TRUE(plain) << error;
        plain->set_rate(rate);
        const std::vector<float> before = take(*plain, 0.5);

        auto in = host::open_file_input(f.path, error);
        ASSERT_TRUE(in) << error;
        double applied = -1.0;
        auto gained = host::with_input_gain(std::move(in), c.g, &applied);
        EXPECT_NEAR(applied, c.gain_db, 0.05);
        gained->set_rate(rate);
        const std::vector<float> after = take(*gained, 0.5);
        const double k = std::pow(10.0, applied / 20);  // the file's own peak, as written in 16 bits
        for (size_t i = 0; i < before.size(); i += 97) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(after[i], before[i] * k, 1e-6 + 1e-5 * std::fabs(before[i] * k));
        }
    }
}

// An input that cannot be scanned: the gain rises by 6 dB a second while the take is quiet,
// up to where its peak is -12 dBFS, and falls at once when a peak passes -3 dBFS, never under
// 0 dB; a loud input is never touched, nor silence raised.
TEST(InputGain, AnInputThatCannotBeScannedHasAPreamplifiersAutomaticGain) {
    auto src = std::make_unique<sine_input>();
    sine_input* s = src.get();
    s->amp = std::pow(10.0, -40.0 / 20);
    auto in = host::with_input_gain(std::move(src), {host::input_gain::mode::automatic, 0.0});
    in->set_rate(rate);
    // After 2 s about 12 dB up (6 dB a second once the first second's peak is known)...
    const std::vector<float> two = take(*in, 2.0);
    EXPECT_NEAR(db(peak_of(two, two.size() - 400)), -40.0 + 12.0, 1.0);
    // ... and after 6 s more it holds at -12 dBFS.
    take(*in, 6.0);
    EXPECT_NEAR(db(peak_of(take(*in, 1.0))), -12.0, 0.2);
    // A loud passage is brought down to -3 dBFS within 10 ms...
    s->amp = std::pow(10.0, -20.0 / 20);
    const std::vector<float> loud = take(*in, 0.5);
    EXPECT_NEAR(db(peak_of(loud, 200)), -3.0, 0.2);
    // ... and one louder than that is not lowered under 0 dB: it reaches the card as it is.
    s->amp = 0.9;
    EXPECT_NEAR(peak_of(take(*in, 0.5), 200), 0.9, 1e-3);

    auto quiet = std::make_unique<sine_input>();
    quiet->amp = std::pow(10.0, -80.0 / 20);  // no sound to raise
    auto held = host::with_input_gain(std::move(quiet), {host::input_gain::mode::automatic, 0.0});
    held->set_rate(rate);
    take(*held, 3.0);
    EXPECT_NEAR(db(peak_of(take(*held, 0.5))), -80.0, 0.1);
}

}  // namespace
