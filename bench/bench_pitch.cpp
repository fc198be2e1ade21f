// Time of the pitch analysis of one block at the defaults: the window of the newest four blocks
// (both card samples of every slot, 16124 Hz), for a low, a middle and a high note and for
// noise. The block's period at that rate is 15.9 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/pitch.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double card_rate = 1193180.0 / 74.0;
constexpr int block = 256;
constexpr int window = 4 * block;

std::vector<int16_t> signal(double f0, int n) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    uint32_t seed = 1;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 16) & 0xFF) / 255.0 - 0.5;
        double v = f0 > 0.0 ? 40.0 * std::sin(2.0 * pi * f0 * i / card_rate) +
                                  25.0 * std::sin(4.0 * pi * f0 * i / card_rate + 0.4)
                            : 100.0 * noise;
        v += 2.0 * noise;
        x[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::clamp(v, -128.0, 127.0)));
    }
    return x;
}

// The window slides one block per call through a few seconds of sound, as it does on the card.
void BM_PitchBlock(benchmark::State& state) {
    const double f0 = static_cast<double>(state.range(0));
    const auto x = signal(f0, 200 * block);
    int b = 0;
    tpitch est{};
    for (auto _ : state) {
        pitch_estimate(x.data() + b * block, window, block, card_rate, est);
        benchmark::DoNotOptimize(est);
        if (++b + 4 >= 200) b = 0;
    }
    state.counters["period_ms"] = 1e3 * block / card_rate;
}
BENCHMARK(BM_PitchBlock)->Arg(0)->Arg(82)->Arg(440)->Arg(3520)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
