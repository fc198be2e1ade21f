// Latency of the live path: the time from a tone's start in the sound server to its note-on
// leaving Mirelath's MIDI port. It starts its own PulseAudio server (null sink, its monitor the
// default source) and JACK server (dummy back end), runs mirelath on live input with
// --midi-out to an RtMidi input of its own, plays tones into the sink through libpulse with a
// small buffer, and takes each tone's start as the moment the server says its first sample is
// played: the time it was written plus the playback latency the server reports.
//
// The program's live input writes a timing trace (MIRELATH_LIVE_TRACE): when each device
// callback came and when the card read each piece of sound. From it every tone's time is taken
// apart: the server and the device buffer (to the callback that brings the tone), the
// resampler and the clock (to the card's reading it), the wait for the end of its block (the
// block interrupt), further blocks before the analysis finds the note, and the rest (the pass
// of the capture loop, the analysis, the MIDI port, the JACK cycle). The JACK MIDI transit is
// measured alone too, from a port of the bench's own.
//
//   bench_latency [--analysis poles|pitch] [--division N] [TRIALS]
//                                each tone, then median, 90th percentile and worst of the
//                                whole and of each part, next to the analysis, the block
//                                division (N of the start-up menu, 32 by default), the block
//                                period and the capture device's buffer
#include <RtMidi.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/card.h"
#include "support/soundservers.h"

namespace {

using clk = std::chrono::steady_clock;

constexpr int rate = 48000;
constexpr double card_hz = pc::card_default_rate_hz;  // the card's default sample clock
// The card's block: the 8192-byte ring (4096 words of two card samples) in N blocks.
int block_samples = 256;
double block_s = block_samples / card_hz;

std::mutex m;
std::vector<clk::time_point> note_ons;

void on_message(double, std::vector<unsigned char>* msg, void*) {
    if (msg->size() == 3 && ((*msg)[0] & 0xF0) == 0x90 && (*msg)[2] > 0) {
        std::lock_guard<std::mutex> l(m);
        note_ons.push_back(clk::now());
    }
}

int64_t ns_of(clk::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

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

// The program's trace.
struct callback_rec {
    int64_t wall;
    long frames, loud;
};
struct read_rec {
    int64_t wall;
    long pos, frames, loud;
};
struct trace {
    int rate = 0;
    long frames = 0;
    std::vector<callback_rec> cbs;
    std::vector<read_rec> rds;
};

trace load_trace(const std::string& path) {
    trace t;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "dev") {
            f >> t.rate >> t.frames;
        } else if (kind == "cb") {
            callback_rec c{};
            f >> c.wall >> c.frames >> c.loud;
            t.cbs.push_back(c);
        } else if (kind == "rd") {
            read_rec r{};
            f >> r.wall >> r.pos >> r.frames >> r.loud;
            t.rds.push_back(r);
        } else if (kind == "st") {
            t.rds.clear();  // the card started again: only the last start's count holds
        }
    }
    return t;
}

// One tone's time, taken apart (milliseconds, adding up to the whole).
struct parts {
    double total = 0;
    double arrive = 0;    // tone start to the callback that brings its first sound
    double buffered = 0;  //   of which that sound waited in the device buffer (at least)
    double card = 0;      // that callback to the card's reading the sound
    double block = 0;     // to the end of the sound's first block (its interrupt)
    int more = 0;         // blocks after that one before the note came
    double more_ms = 0;
    double out = 0;          // the interrupt of the note's block to the note-on at the receiver
    long tone_in_block = 0;  // card samples of the tone in its first block
    bool ok = false;
};

parts take_apart(const trace& t, int64_t start, int64_t on) {
    parts p;
    p.total = ms(on - start);
    // The sound may reach the monitor a little before the server counts it as played.
    auto cb = std::find_if(t.cbs.begin(), t.cbs.end(), [&](const callback_rec& c) {
        return c.wall >= start - 30'000'000 && c.wall <= on && c.loud >= 0;
    });
    if (cb == t.cbs.end()) return p;
    auto rd = std::find_if(t.rds.begin(), t.rds.end(),
                           [&](const read_rec& r) { return r.wall >= cb->wall - 1'000'000 && r.loud >= 0; });
    if (rd == t.rds.end() || rd->wall > on) return p;
    const long first = rd->pos + rd->loud;
    const long end = (first / block_samples + 1) * block_samples;
    p.tone_in_block = end - first;
    auto be = std::find_if(rd, t.rds.end(), [&](const read_rec& r) { return r.pos + r.frames >= end; });
    if (be == t.rds.end()) return p;
    // The last block end read before the note-on: the block the note came from.
    auto nb = be;
    for (auto r = be; r != t.rds.end() && r->wall <= on; ++r)
        if ((r->pos + r->frames) / block_samples > r->pos / block_samples) nb = r;
    p.arrive = ms(cb->wall - start);
    p.buffered = 1e3 * static_cast<double>(cb->frames - cb->loud) / t.rate;
    p.card = ms(rd->wall - cb->wall);
    p.block = ms(be->wall - rd->wall);
    p.more = static_cast<int>((nb->pos + nb->frames) / block_samples - end / block_samples);
    p.more_ms = ms(nb->wall - be->wall);
    p.out = ms(on - nb->wall);
    p.ok = true;
    return p;
}

struct spread {
    double median, p90, worst;
};
spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {v[n / 2], v[(9 * n + 9) / 10 - 1], v.back()};
}

// The JACK MIDI transit alone: a note-on from an output of the bench's own to its input, the
// same cycle a note-on from the program's port goes through.
spread jack_transit() {
    RtMidiOut out(RtMidi::UNIX_JACK, "mirelath-bench-out");
    for (unsigned i = 0; i < out.getPortCount(); ++i)
        if (out.getPortName(i) == "mirelath-bench:in") out.openPort(i, "out");
    if (!out.isPortOpen()) return {0, 0, 0};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> v;
    for (int i = 0; i < 50; ++i) {
        {
            std::lock_guard<std::mutex> l(m);
            note_ons.clear();
        }
        const clk::time_point sent = clk::now();
        const unsigned char on[3] = {0x9F, 60, 1};
        out.sendMessage(on, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + (i * 7) % 5));
        std::lock_guard<std::mutex> l(m);
        if (!note_ons.empty()) v.push_back(ms(ns_of(note_ons.front()) - ns_of(sent)));
    }
    out.closePort();
    if (v.empty()) return {0, 0, 0};
    return spread_of(v);
}

// The capture source's configured latency as the server reports it, in ms (0 if not found).
double monitor_latency_ms() {
    const std::string text = testsupport::output_of({"pactl", "list", "sources"});
    const size_t at = text.find(std::string(testsupport::pulse_server::sink) + ".monitor");
    if (at == std::string::npos) return 0;
    const size_t c = text.find("configured ", at);
    if (c == std::string::npos) return 0;
    return std::atof(text.c_str() + c + 11) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    int trials = 10;
    std::string analysis = "poles";
    int division = 32;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--analysis" && i + 1 < argc) {
            analysis = argv[++i];
        } else if (a == "--division" && i + 1 < argc) {
            division = std::atoi(argv[++i]);
        } else if (std::atoi(a.c_str()) > 0) {
            trials = std::atoi(a.c_str());
        } else {
            std::fprintf(stderr, "usage: bench_latency [--analysis poles|pitch] [--division N] [TRIALS]\n");
            return 2;
        }
    }
    if (analysis != "poles" && analysis != "pitch") {
        std::fprintf(stderr, "bench_latency: the analysis is poles or pitch\n");
        return 2;
    }
    if (division < 8 || division > 128 || 4096 % division != 0) {
        std::fprintf(stderr, "bench_latency: the block division divides the 4096-word ring, 8 to 128\n");
        return 2;
    }
    block_samples = 8192 / division;
    block_s = block_samples / card_hz;
    // A short JACK period, so that the MIDI server's own cycle adds little (64 frames: 1.3 ms).
    constexpr int jack_period = 64;
    testsupport::jack_server jack;
    if (!jack.start(rate, jack_period)) {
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
    const spread transit = jack_transit();

    char dir[] = "/tmp/mirelath-latency-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string build = MIRELATH_BUILD_DIR;
    const std::string trace_file = std::string(dir) + "/live.trace";
    // Another block division through the start-up menu, which an argument opens.
    std::string menu = " </dev/null";
    if (division != 32) {
        const std::string keys = std::string(dir) + "/keys";
        std::ofstream(keys) << "N\n" << division << "\nD\n";
        menu = " x <'" + keys + "'";
    }
    const pid_t prog =
        testsupport::spawn_logged({"sh", "-c",
                                   std::string("cd '") + dir + "' && PATH='" + build +
                                       ":/usr/bin:/bin' SDL_VIDEODRIVER=none MIRELATH_LIVE_TRACE='" + trace_file +
                                       "' exec '" + build + "/mirelath' --display none --input live --analysis " +
                                       analysis + " --midi-out jack:mirelath-bench:in" + menu},
                                  std::string(dir) + "/mirelath.log");
    // The program listens once the server has its capture stream.
    const auto give_up = clk::now() + std::chrono::seconds(10);
    while (testsupport::output_of({"pactl", "list", "short", "source-outputs"}).empty() && clk::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const clk::time_point listening = clk::now();
    const double monitor_ms = monitor_latency_ms();

    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_buffer_attr ba{};
    ba.maxlength = static_cast<uint32_t>(-1);
    ba.tlength = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &ss));
    ba.prebuf = static_cast<uint32_t>(-1);
    ba.minreq = static_cast<uint32_t>(-1);
    ba.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    pa_simple* play = pa_simple_new(nullptr, "mirelath-bench", PA_STREAM_PLAYBACK, testsupport::pulse_server::sink,
                                    "tones", &ss, nullptr, &ba, &err);
    if (!play) {
        std::fprintf(stderr, "bench_latency: cannot play into the sink: %s\n", pa_strerror(err));
        kill(prog, SIGINT);
        waitpid(prog, nullptr, 0);
        return 1;
    }
    const std::vector<float> quiet(rate / 100, 0.0f);  // 10 ms
    const std::vector<float> a4 = tone(440.0, 0.4, 0.5);
    for (int i = 0; i < 100; ++i) write_all(play, quiet);  // the streams settle

    struct trial {
        int64_t start, on;
    };
    std::vector<trial> heard;
    // Each tone starts at its own place in the card's block and in the device's callback: the
    // silence before it is 600 ms and a part of a block drawn afresh each time.
    uint32_t lcg = 12345;
    for (int t = 0; t < trials; ++t) {
        for (int i = 0; i < 60; ++i) write_all(play, quiet);  // the last note has ended
        lcg = lcg * 1664525u + 1013904223u;
        const uint32_t block_frames = static_cast<uint32_t>(block_s * rate);
        const size_t extra = (lcg >> 8) % block_frames;
        write_all(play, std::vector<float>(extra, 0.0f));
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
            std::printf("tone %2d: no note-on\n", t + 1);
            continue;
        }
        heard.push_back({ns_of(start), ns_of(note_ons.front())});
    }
    pa_simple_free(play);
    const double ran = std::chrono::duration<double>(clk::now() - listening).count();
    kill(prog, SIGINT);
    waitpid(prog, nullptr, 0);
    std::string summary;
    {
        // The program's own summary: blocks counted and skipped over the run.
        std::ifstream log(std::string(dir) + "/mirelath.log");
        for (std::string line; std::getline(log, line);)
            if (line.find("blocks counted") != std::string::npos) summary = line;
    }
    const trace tr = load_trace(trace_file);
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);

    const double device_ms = tr.rate > 0 ? 1e3 * static_cast<double>(tr.frames) / tr.rate : 0.0;
    std::printf("analysis %s, block division %d\n", analysis.c_str(), division);
    std::printf("%s\n", summary.c_str());
    std::printf("capture ran %.2f s of wall time from its stream's start: %.0f blocks\n", ran, ran / block_s);
    std::printf(
        "block period %.1f ms, capture device buffer %.1f ms (%ld frames at %d Hz; the "
        "monitor's configured latency %.1f ms): goal at most %.1f ms\n",
        block_s * 1e3, device_ms, tr.frames, tr.rate, monitor_ms, block_s * 1e3 + device_ms);
    if (heard.empty()) {
        std::printf("no note came out\n");
        return 1;
    }
    std::printf("\n tone  total | arrive (in buffer)  card  block (tone samples)  more  out\n");
    std::vector<parts> all;
    for (size_t i = 0; i < heard.size(); ++i) {
        const parts p = take_apart(tr, heard[i].start, heard[i].on);
        if (!p.ok) {
            std::printf("%5zu %6.1f | not found in the trace\n", i + 1, p.total);
            continue;
        }
        all.push_back(p);
        std::printf("%5zu %6.1f | %6.1f (%4.1f)       %5.1f %5.1f (%3ld)           %d %5.1f %4.1f\n", i + 1, p.total,
                    p.arrive, p.buffered, p.card, p.block, p.tone_in_block, p.more, p.more_ms, p.out);
    }
    std::vector<double> total;
    for (const trial& t : heard) total.push_back(ms(t.on - t.start));
    const spread s = spread_of(total);
    std::printf(
        "\ntone start to note-on over %zu tones: median %.1f ms, 90th percentile %.1f ms, "
        "worst %.1f ms (goal %.1f ms)\n",
        total.size(), s.median, s.p90, s.worst, block_s * 1e3 + device_ms);
    if (all.empty()) return 0;
    auto row = [&](const char* what, double parts::*f) {
        std::vector<double> v;
        for (const parts& p : all) v.push_back(p.*f);
        const spread x = spread_of(v);
        std::printf("  %-62s %5.1f %5.1f %5.1f\n", what, x.median, x.p90, x.worst);
    };
    std::printf("%-64s median   p90 worst\n", "where the time goes, ms");
    row("the server and the device buffer, to the callback with the tone", &parts::arrive);
    row("  (of which the tone's first sound waited in the buffer)", &parts::buffered);
    row("the resampler and the clock, to the card's reading it", &parts::card);
    row("to the end of its block: the block interrupt", &parts::block);
    row("further blocks before the analysis finds the note", &parts::more_ms);
    row("loop pass, analysis, MIDI port and JACK cycle, to the receiver", &parts::out);
    std::printf("  %-62s %5.1f %5.1f %5.1f\n", "  (of which JACK MIDI transit alone, from a port of the bench's)",
                transit.median, transit.p90, transit.worst);
    // Which tones waited a block more: how much of the tone their first block held.
    long later_max = -1, first_min = -1;
    int later = 0;
    for (const parts& p : all) {
        if (p.more > 0) {
            ++later;
            later_max = std::max(later_max, p.tone_in_block);
        } else if (first_min < 0 || p.tone_in_block < first_min) {
            first_min = p.tone_in_block;
        }
    }
    std::printf("%d of %zu tones came a block later", later, all.size());
    if (later > 0)
        std::printf(" (their first block held at most %ld card samples of the tone, %.1f ms)", later_max,
                    1e3 * static_cast<double>(later_max) / card_hz);
    if (first_min >= 0)
        std::printf("; from the first block with as few as %ld samples (%.1f ms)", first_min,
                    1e3 * static_cast<double>(first_min) / card_hz);
    std::printf("\n");
    return 0;
}
