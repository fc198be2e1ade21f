// Speed of the emulated capture chain in virtual time: audio input, card, DMA controller,
// interrupt controllers and the program's handler, with a loop that polls the level and the
// block index as the capture loop does (no analysis). Time is per second of captured audio,
// for the tone generator and for a WAV file resampled from 44.1 kHz; audio_x is how many
// seconds of audio one second of processor time captures.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/frame.h"
#include "capture/capture.h"
#include "capture/capture.h"
#include "capture/carddriver.h"
#include "capture/cardregs.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "platform/host/console.h"
#include "platform/host/soundsetup.h"
#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/cpu.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/heap.h"
#include "platform/pc/machine.h"

namespace {

constexpr double card_rate = pc::card_default_rate_hz;
constexpr int seconds_per_run = 10;

struct temp_file {
    std::string path;
    ~temp_file() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

std::string wav_path() {
    static temp_file f;
    std::string& path = f.path;
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() / ("mirelath-bench-" + std::to_string(getpid()) + ".wav")).string();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> s(static_cast<size_t>(44100) * 2 * (seconds_per_run + 2));
    for (size_t i = 0; i < s.size() / 2; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100.0));
    sf_writef_float(sf, s.data(), static_cast<sf_count_t>(s.size() / 2));
    sf_close(sf);
    return path;
}

void start(bool file) {
    pc::machine_reset();
    host::console_use_scripted("");
    samplerate = 8000;
    nbytes = 2;
    npts = 4096;
    nbuf = 128;
    ndiv = 32;
    filteri = 4;
    bidx = bidxr = 3968;
    lcount = 0;
    std::string err;
    auto in = file ? host::open_audio_input(wav_path(), err) : host::open_audio_input("tone:440", err);
    host::sound_setup(host::sound_options{1, 10}, std::move(in));
    getstate(statlen, pstate);
    getdmachan(dmach, irqn);
    getirqofs(irqn, irqofs);
    pc::getmem(psavestate, sizeof(tstat));
    *psavestate = *pstate;
    start_capture();
}

void BM_capture(benchmark::State& state) {
    const bool file = state.range(0) != 0;
    const int32_t blocks = static_cast<int32_t>(seconds_per_run * card_rate / 256);
    for (auto _ : state) {
        state.PauseTiming();
        start(file);
        state.ResumeTiming();
        int16_t seen = bidx;
        while (lcount < blocks) {
            benchmark::DoNotOptimize(pc::inb(aleftvu));
            pc::cli();
            benchmark::DoNotOptimize(lcount);
            pc::sti();
            if (bidx != seen) seen = bidx;
        }
        state.PauseTiming();
        pc::exitproc = nullptr;
        host::sound_teardown();
        state.ResumeTiming();
    }
    state.SetLabel(file ? "wav 44.1 kHz stereo" : "tone");
    state.counters["audio_x"] = benchmark::Counter(
        static_cast<double>(seconds_per_run) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_capture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
