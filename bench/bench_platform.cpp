// The emulated PC's hot paths in a virtual-time run, one at a time: the DMA controller taking a
// converted run of samples (one call for the run against one call a byte), and an instruction
// boundary with the card sampling a tone into an auto-initialised ring, at the step of the
// program's loop (1 µs) and of its keyboard poll (497 µs, about eight samples), from an input
// read as the clock ticks (a live one) and from one that shows its samples ahead (a file).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/dma.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/mixer.h"

namespace {

// Channel 1 writing a 32 KiB ring at 0x30000, auto-initialised, as the capture code sets it up.
void program_ring() {
    pc::outb(0x0A, 5);
    pc::outb(0x83, 0x03);
    pc::outb(0x0C, 0);
    pc::outb(0x02, 0);
    pc::outb(0x02, 0);
    pc::outb(0x03, 0xFF);
    pc::outb(0x03, 0x7F);
    pc::outb(0x0B, 0x55);
    pc::outb(0x0A, 1);
}

void BM_dma(benchmark::State& state) {
    const bool run = state.range(0) != 0;
    const size_t n = static_cast<size_t>(state.range(1));
    pc::machine_reset();
    pc::dma_install();
    program_ring();
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(128 + 100 * std::sin(0.1 * static_cast<double>(i)));
    for (auto _ : state) {
        if (run) {
            benchmark::DoNotOptimize(pc::dma_transfer_bytes(1, bytes.data(), n));
        } else {
            for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(pc::dma_transfer_byte(1, bytes[i]));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetLabel(run ? "one call a run" : "one call a byte");
}

// A second of a 440 Hz tone at the card's rate, 440 whole periods, played round: the input
// costs a copy, as a file input's does, and the same at every iteration (a phase growing
// without end would make the sine dearer as the benchmark runs on).
struct sine_input : pc::card_input {
    static constexpr size_t rate = 16124;
    std::vector<float> tone;
    size_t pos = 0;
    bool looks = false;  // shows the card the rest of the second ahead, as a file read ahead does
    sine_input() : tone(rate) {
        for (size_t i = 0; i < rate; ++i)
            tone[i] =
                static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    }
    void set_rate(double) override {}
    void read(float* out, size_t n) override {
        for (size_t i = 0; i < n; ++i) {
            out[i] = tone[pos];
            pos = pos + 1 == rate ? 0 : pos + 1;
        }
    }
    bool shows_ahead() const override { return looks; }
    size_t look_ahead(const float*& at, size_t n) override {
        at = tone.data() + pos;
        return std::min(n, rate - pos);
    }
    void skip(size_t n) override { pos = (pos + n) % rate; }
};

void BM_boundary(benchmark::State& state) {
    const uint64_t step_ns = static_cast<uint64_t>(state.range(0));
    sine_input in;
    in.looks = state.range(1) != 0;
    pc::machine_reset();
    pc::mixer_reset();
    pc::dma_install();
    pc::card_install(pc::card_options{1, 10}, &in);
    program_ring();
    pc::outb(0x138B, 0x36);  // sample clock: 74 clocks, 16124 Hz
    pc::outb(0x1388, 74);
    pc::outb(0x1388, 0);
    pc::outb(0x138B, 0x74);  // buffer counter: 256 bytes
    pc::outb(0x1389, 0x00);
    pc::outb(0x1389, 0x01);
    pc::outb(0x0F8A, 0xE0);  // capture, PCM and DMA on
    pc::outb(0x0B8A, 0xD1);  // both gates open
    pc::clock_configure(pc::pacing::virtual_time, step_ns);
    for (auto _ : state) pc::boundary();
    pc::card_remove();
    state.counters["audio_x"] = benchmark::Counter(
        static_cast<double>(step_ns) * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(in.looks ? "input shown ahead" : "input read as the clock ticks");
}

}  // namespace

BENCHMARK(BM_dma)->Args({0, 256})->Args({1, 256});
BENCHMARK(BM_boundary)->Args({1000, 0})->Args({497000, 0})->Args({1000, 1})->Args({497000, 1});
BENCHMARK_MAIN();
