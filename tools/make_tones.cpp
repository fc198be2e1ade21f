// Writes test material: a sequence of pure tones as a mono 16-bit WAV file.
//   make_tones OUT.wav RATE NOTE:SECONDS[,NOTE:SECONDS...]   (NOTE a MIDI number, 0 a rest)
//   make_tones OUT.wav RATE --random SECONDS [SEED]          (random notes 60..84, 0.2-0.6 s)
//   make_tones OUT.wav RATE --text                            (a file that is not audio)
// Tones have an amplitude of 0.3 of full scale unless MAKE_TONES_AMPLITUDE says otherwise.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// `seconds` is the note's whole slot, including the silence at its end.
struct note {
    int midi;
    double seconds;
};

int usage() {
    std::fprintf(stderr, "usage: make_tones OUT.wav RATE NOTE:SECONDS[,...] | --random SECONDS [SEED]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string out_name = argv[1];
    const int rate = std::atoi(argv[2]);
    const std::string what = argv[3];
    // Handled before the rate check, so RATE must be present here but its value does not matter.
    if (what == "--text") {
        std::ofstream(out_name) << "this is not a sound file\n";
        return 0;
    }
    // atoi gives 0 for text that is not a number, so that is refused here too.
    if (rate < 1000) return usage();
    std::vector<note> notes;
    if (what == "--random") {
        if (argc < 5) return usage();
        const double total = std::atof(argv[4]);
        // Without SEED the seed is 1, so repeated runs of one build give the same notes.
        std::mt19937 rng(argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1u);
        std::uniform_int_distribution<int> pitch(60, 84);
        std::uniform_real_distribution<double> len(0.2, 0.6);
        // The last note is kept whole, so the result can run past `total` by less than one note:
        // lengths 0.5, 0.4 and 0.3 for a total of 1.0 give 1.2 s.
        for (double t = 0; t < total;) {
            notes.push_back({pitch(rng), len(rng)});
            t += notes.back().seconds;
        }
    } else {
        std::stringstream ss(what);
        std::string item;
        while (std::getline(ss, item, ',')) {
            const size_t c = item.find(':');
            if (c == std::string::npos) return usage();
            notes.push_back({std::atoi(item.substr(0, c).c_str()), std::atof(item.substr(c + 1).c_str())});
        }
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(out_name.c_str(), SFM_WRITE, &info);
    if (!f) {
        // No handle exists after a failed open, so the error is asked for with a null one.
        std::fprintf(stderr, "make_tones: %s: %s\n", out_name.c_str(), sf_strerror(nullptr));
        return 1;
    }
    double amplitude = 0.3;
    if (const char* a = std::getenv("MAKE_TONES_AMPLITUDE")) amplitude = std::atof(a);
    std::vector<float> buf;
    // Carried from note to note and never reset; a rest adds nothing to it.
    double phase = 0;
    for (const note& n : notes) {
        const int len = static_cast<int>(n.seconds * rate);
        // The last 0.03 s of each note is silent, which separates repeated notes: 0.5 s at 22050
        // gives 11025 samples, 10364 of them sounding. A note of 0.03 s or less is all silence.
        const int sounding = std::max(0, len - static_cast<int>(0.03 * rate));
        // Equal temperament from note 69 at 440 Hz; note 60 gives about 261.6 Hz.
        const double fr = n.midi ? 440.0 * std::pow(2.0, (n.midi - 69) / 12.0) : 0.0;
        buf.resize(static_cast<size_t>(len));
        for (int i = 0; i < len; ++i) {
            double env = 0;
            // Linear ramps of 10 ms at both ends avoid clicks; under 20 ms of sound they meet
            // below full amplitude.
            if (n.midi && i < sounding) env = std::min({1.0, i / (0.01 * rate), (sounding - i) / (0.01 * rate)});
            phase += 2 * std::numbers::pi * fr / rate;
            buf[static_cast<size_t>(i)] = static_cast<float>(amplitude * env * std::sin(phase));
        }
        sf_write_float(f, buf.data(), static_cast<sf_count_t>(buf.size()));
    }
    sf_close(f);
    return 0;
}
