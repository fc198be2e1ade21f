// Latency of the live path: the time from a tone's start in the sound server to its note-on
// leaving Mirelath's MIDI port. It starts its own PulseAudio server (null sink, its monitor the
// default source) and JACK server (dummy back end), runs mirelath on live input with
// --midi-out to an RtMidi input of its own, plays tones into the sink through libpulse with a
// small buffer, and takes each tone's start as the moment the server says its first sample is
// played: the time it was written plus the playback latency the server reports.
//
//   bench_latency [TRIALS]       prints each trial and the median, next to the block period
//                                and the capture device's buffer
#include <RtMidi.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "support/soundservers.h"

namespace {

using clk = std::chrono::steady_clock;

constexpr int rate = 48000;
constexpr double block_s = 256.0 * 74.0 / 1193180.0;  // the card's default block
constexpr double device_buffer_s = 512.0 / rate;      // SDL's capture callback (audiolive.cpp)

std::mutex m;
std::vector<clk::time_point> note_ons;

void on_message(double, std::vector<unsigned char>* msg, void*) {
    if (msg->size() == 3 && ((*msg)[0] & 0xF0) == 0x90 && (*msg)[2] > 0) {
        std::lock_guard<std::mutex> l(m);
        note_ons.push_back(clk::now());
    }
}

bool write_all(pa_simple* s, const std::vector<float>& v) {
    int err = 0;
    return pa_simple_write(s, v.data(), v.size() * sizeof(float), &err) == 0;
}

std::vector<float> tone(double hz, double seconds, double amp) {
    std::vector<float> v(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 10;
    // A short JACK period, so that the MIDI server's own cycle adds little (64 frames: 1.3 ms).
    testsupport::jack_server jack;
    if (!jack.start(rate, 64)) {
        std::fprintf(stderr, "bench_latency: no JACK server: %s\n", jack.reason().c_str());
        return 1;
    }
    testsupport::pulse_server pulse;
    if (!pulse.start(rate)) {
        std::fprintf(stderr, "bench_latency: no PulseAudio server: %s\n", pulse.reason().c_str());
        return 1;
    }
    RtMidiIn in(RtMidi::UNIX_JACK, "mirelath-bench");
    in.setCallback(&on_message, nullptr);
    in.openVirtualPort("in");

    char dir[] = "/tmp/mirelath-latency-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string build = MIRELATH_BUILD_DIR;
    const pid_t prog = testsupport::spawn_logged(
        {"sh", "-c",
         std::string("cd '") + dir + "' && PATH='" + build +
             ":/usr/bin:/bin' SDL_VIDEODRIVER=none exec '" + build +
             "/mirelath' --display none --input live --midi-out jack:mirelath-bench:in </dev/null"},
        std::string(dir) + "/mirelath.log");
    // The program listens once the server has its capture stream.
    const auto give_up = clk::now() + std::chrono::seconds(10);
    while (testsupport::output_of({"pactl", "list", "short", "source-outputs"}).empty() &&
           clk::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const clk::time_point listening = clk::now();

    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_buffer_attr ba{};
    ba.maxlength = static_cast<uint32_t>(-1);
    ba.tlength = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &ss));
    ba.prebuf = static_cast<uint32_t>(-1);
    ba.minreq = static_cast<uint32_t>(-1);
    ba.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    pa_simple* play = pa_simple_new(nullptr, "mirelath-bench", PA_STREAM_PLAYBACK,
                                    testsupport::pulse_server::sink, "tones", &ss, nullptr, &ba, &err);
    if (!play) {
        std::fprintf(stderr, "bench_latency: cannot play into the sink: %s\n", pa_strerror(err));
        kill(prog, SIGINT);
        waitpid(prog, nullptr, 0);
        return 1;
    }
    const std::vector<float> quiet(rate / 100, 0.0f);  // 10 ms
    const std::vector<float> a4 = tone(440.0, 0.4, 0.5);
    for (int i = 0; i < 100; ++i) write_all(play, quiet);  // the streams settle

    std::vector<double> lat;
    for (int t = 0; t < trials; ++t) {
        for (int i = 0; i < 60; ++i) write_all(play, quiet);  // the last note has ended
        {
            std::lock_guard<std::mutex> l(m);
            note_ons.clear();
        }
        const pa_usec_t queued = pa_simple_get_latency(play, &err);
        const clk::time_point start = clk::now() + std::chrono::microseconds(queued);
        write_all(play, a4);
        for (int i = 0; i < 30; ++i) write_all(play, quiet);
        std::lock_guard<std::mutex> l(m);
        if (note_ons.empty()) {
            std::printf("trial %2d: no note-on\n", t + 1);
            continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(note_ons.front() - start).count();
        lat.push_back(ms);
        std::printf("trial %2d: %6.1f ms\n", t + 1, ms);
    }
    pa_simple_free(play);
    const double ran = std::chrono::duration<double>(clk::now() - listening).count();
    kill(prog, SIGINT);
    waitpid(prog, nullptr, 0);
    {
        // The program's own summary: blocks counted and skipped over the run.
        std::ifstream log(std::string(dir) + "/mirelath.log");
        std::string line, last;
        while (std::getline(log, line))
            if (line.find("blocks counted") != std::string::npos) last = line;
        std::printf("%s\n", last.c_str());
        std::printf("capture ran %.2f s of wall time from its stream's start: %.0f blocks\n", ran,
                    ran / block_s);
    }
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);

    std::printf("block period %.1f ms, capture device buffer %.1f ms: goal at most %.1f ms\n",
                block_s * 1e3, device_buffer_s * 1e3, (block_s + device_buffer_s) * 1e3);
    if (lat.empty()) {
        std::printf("no note came out\n");
        return 1;
    }
    std::sort(lat.begin(), lat.end());
    std::printf("tone start to note-on: median %.1f ms, min %.1f ms, max %.1f ms over %zu tones\n",
                lat[lat.size() / 2], lat.front(), lat.back(), lat.size());
    return 0;
}
