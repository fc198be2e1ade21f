// Synthesises the bundled example: a short melody of pure, whistle-like tones.
//   make_example OUT.wav
// Each note is a sine with a soft attack and release and a little breath noise, at 22050 Hz.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct note {
    int midi;        // MIDI note number; 0 for a rest
    double seconds;  // length
};

// "Frère Jacques", first two phrases, in the fifth octave where a whistle sits.
const note melody[] = {
    {72, 0.4}, {74, 0.4}, {76, 0.4}, {72, 0.4}, {72, 0.4}, {74, 0.4}, {76, 0.4}, {72, 0.4},
    {76, 0.4}, {77, 0.4}, {79, 0.8}, {76, 0.4}, {77, 0.4}, {79, 0.8}, {0, 0.4},
};

constexpr int rate = 22050;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example OUT.wav\n");
        return 2;
    }
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<float> out;
    const double gap = 0.04;  // a breath between notes, so repeated notes are heard as two
    double phase = 0.0;
    for (const note& n : melody) {
        const int len = static_cast<int>(n.seconds * rate);
        const int sounding = static_cast<int>((n.seconds - gap) * rate);
        const double f = n.midi ? 440.0 * std::pow(2.0, (n.midi - 69) / 12.0) : 0.0;
        for (int i = 0; i < len; ++i) {
            double env = 0.0;
            if (n.midi && i < sounding) {
                const double t = static_cast<double>(i) / rate;
                const double rest = static_cast<double>(sounding - i) / rate;
                env = std::min({1.0, t / 0.02, rest / 0.02});
            }
            phase += 2.0 * std::numbers::pi * f / rate;
            out.push_back(static_cast<float>(0.3 * env * std::sin(phase) + 0.002 * noise(rng)));
        }
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "make_example: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    sf_write_float(f, out.data(), static_cast<sf_count_t>(out.size()));
    sf_close(f);
    return 0;
}
