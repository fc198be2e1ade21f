// Time of the pitch analysis of one block at the defaults: the window of the newest four blocks
// (both card samples of every slot, 16124 Hz), for a low, a middle and a high note and for
// noise; the estimator alone (BM_PitchBlock), and the whole analysis of a block as the capture
// loop runs it, read from the DMA ring in emulated memory and snapped to a note
// (BM_getpitchnotes), then segmented into notes too (BM_getpitchnotes_segment). The block's
// period at that rate is 15.9 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/frame.h"
#include "analysis/pitch.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "capture/dmabuf.h"
#include "midi/segment.h"
#include "notes/notetable.h"
#include "platform/pc/card.h"
#include "platform/pc/memory.h"
#include "support/lcg.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double card_rate = pc::card_default_rate_hz;
constexpr int block = 256;
constexpr int window = 4 * block;

std::vector<int16_t> signal(double f0, int n) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    testsupport::lcg random(1);
    for (int i = 0; i < n; ++i) {
        const double noise = static_cast<double>(random.next() & 0xFF) / 255.0 - 0.5;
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
// The ring filled as the card fills it, at the default settings.
void setup_ring(double f0) {
    samplerate = 8000;
    rate_error = 1.0;
    nbytes = 2;
    npts = 4096;
    nbuf = 128;
    ndiv = 32;
    flat = 1.0;
    pdma = pc::farptr{0, 0x3000};
    const auto x = signal(f0, npts * nbytes);
    for (size_t k = 0; k < x.size(); ++k)
        pc::pokeb(pdma.lin() + static_cast<uint32_t>(k), static_cast<uint8_t>(x[k] + 128));
    middef_init();
    segment_reset();
}

void BM_getpitchnotes(benchmark::State& state) {
    setup_ring(static_cast<double>(state.range(0)));
    int b = 0;
    long notes = 0;
    for (auto _ : state) {
        bidxr = static_cast<int16_t>(b * nbuf);
        getpitchnotes();
        notes += nfreqs;
        benchmark::ClobberMemory();
        if (++b == ndiv) b = 0;
    }
    state.counters["notes"] = benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kAvgIterations);
    state.counters["period_ms"] = 1e3 * block / card_rate;
}
BENCHMARK(BM_getpitchnotes)->Arg(0)->Arg(82)->Arg(440)->Arg(3520)->Unit(benchmark::kMicrosecond);

void BM_getpitchnotes_segment(benchmark::State& state) {
    setup_ring(static_cast<double>(state.range(0)));
    int b = 0;
    int32_t t = 0;
    for (auto _ : state) {
        bidxr = static_cast<int16_t>(b * nbuf);
        getpitchnotes();
        tpitch est = pitchest;
        segment_salience(est);
        segment_block(++t, pitch_segin(est));
        benchmark::ClobberMemory();
        if (++b == ndiv) b = 0;
    }
    state.counters["period_ms"] = 1e3 * block / card_rate;
}
BENCHMARK(BM_getpitchnotes_segment)->Arg(440)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_PitchBlock)->Arg(0)->Arg(82)->Arg(440)->Arg(3520)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
