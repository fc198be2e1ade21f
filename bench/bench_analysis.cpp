// Time per analysed block of the Burg fit, the root search and the whole frame analysis, on
// blocks of a tone with a harmonic and some noise as the card delivers it, taken block after
// block through the ring as the capture loop does (so every root search is warm-started).
//
// Time is per block. period_ms is the block's period at 8000 samples per second; the summary
// at the end gives each analysis time as a share of it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/frame.h"
#include "analysis/frame.h"
#include "analysis/lpc.h"
#include "analysis/memcof.h"
#include "capture/capture.h"
#include "capture/dmabuf.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "notes/notetable.h"
#include "platform/host/console.h"
#include "platform/pc/card.h"
#include "platform/pc/memory.h"
#include "support/lcg.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double card_rate = pc::card_default_rate_hz;  // the card's clock for 2 x 8000 Hz

void setup(int n, int m) {
    host::console_use_scripted("");
    samplerate = 8000;
    rate_error = 1.0;
    inv_2pi = 1.0 / (2.0 * pi);
    rel_to_real = samplerate * rate_error * inv_2pi;
    nbytes = 2;
    npts = 4096;
    nbuf = static_cast<int16_t>(n);
    ndiv = static_cast<int16_t>(npts / nbuf);
    npoles = static_cast<int16_t>(m);
    gain = 0.001;
    midi_threshold = 30;
    flat = 1.0;
    const int h = nbuf / 2;
    for (int i = 1; i <= nbuf; ++i) wind[i] = 1.0 + std::cos(2.0 * pi * (i - h) / nbuf);

    pdma = pc::farptr{0, 0x3000};
    testsupport::lcg random(12345);
    auto noise = [&random]() { return static_cast<double>(random.next()) / 65536.0 - 0.5; };
    const uint32_t bytes = static_cast<uint32_t>(nbytes) * static_cast<uint32_t>(npts);
    for (uint32_t k = 0; k < bytes; ++k) {
        const double t = k / card_rate;
        const double v =
            128.0 + 50.0 * std::sin(2.0 * pi * 440.0 * t) + 20.0 * std::sin(2.0 * pi * 880.0 * t + 0.3) + 4.0 * noise();
        pc::pokeb(pdma.lin() + k, static_cast<uint8_t>(std::lround(v)));
    }
    lpc_init();
    middef_init();
}

void take_block(int b) {
    bidxr = static_cast<int16_t>(b * nbuf);
    pdmaxfer = pdma.plus(static_cast<uint32_t>((bidxr + 1) * nbytes - 1));
}

void report(benchmark::State& state) { state.counters["period_ms"] = 1e3 * static_cast<double>(nbuf) / samplerate; }

// The windowed blocks and their models, prepared once per run.
data blocks[128];
RealArrayMP models[128];
double powers[128];

void prepare_blocks() {
    for (int b = 0; b < ndiv; ++b) {
        take_block(b);
        getrealmidifreqs();
        for (int i = 1; i <= nbuf; ++i) blocks[b][i] = mbuf[i];
        memcofc(blocks[b], nbuf, npoles, powers[b], models[b], tm1, tm2, tmm);
    }
    lpc_init();
}

void BM_memcofc(benchmark::State& state) {
    setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    prepare_blocks();
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcofc(blocks[b], nbuf, npoles, pm, cof, tm1, tm2, tmm));
        benchmark::ClobberMemory();
        if (++b == ndiv) b = 0;
    }
    report(state);
}

void BM_groots(benchmark::State& state) {
    setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    prepare_blocks();
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(groots(models[b], npoles, roots));
        benchmark::ClobberMemory();
        if (++b == ndiv) b = 0;
    }
    report(state);
}

void BM_getrealmidifreqs(benchmark::State& state) {
    setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int b = 0;
    long notes = 0;
    for (auto _ : state) {
        take_block(b);
        getrealmidifreqs();
        notes += nfreqs;
        benchmark::ClobberMemory();
        if (++b == ndiv) b = 0;
    }
    report(state);
    state.counters["notes"] = benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kAvgIterations);
}

void shapes(benchmark::internal::Benchmark* bm) {
    for (int n : {32, 128, 512}) {
        for (int m : {2, 4, 8, 16}) bm->Args({n, m});
    }
    bm->ArgNames({"nbuf", "npoles"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_memcofc)->Apply(shapes);
BENCHMARK(BM_groots)->Apply(shapes);
BENCHMARK(BM_getrealmidifreqs)->Apply(shapes);

// The console table, then the whole analysis per block against its real-time budget.
class BlockReporter : public benchmark::ConsoleReporter {
  public:
    BlockReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            if (name.rfind("BM_getrealmidifreqs/", 0) != 0) continue;
            const auto period = r.counters.find("period_ms");
            if (period == r.counters.end()) continue;
            lines_.push_back(name.substr(20) + ": " + fixed(r.GetAdjustedRealTime(), 3) + " us per block, " +
                             fixed(0.1 * r.GetAdjustedRealTime() / period->second.value, 4) + " % of its period");
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nWhole analysis of one block (getrealmidifreqs):\n");
        for (const std::string& l : lines_) std::printf("  %s\n", l.c_str());
    }

  private:
    static std::string fixed(double v, int digits) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", digits, v);
        return buf;
    }
    std::vector<std::string> lines_;
};

}  // namespace

// The summary belongs to the console table. Any other format is left to the library alone, so
// that what it prints is what the format says (valid JSON, CSV).
bool console_format(int argc, char** argv) {
    std::string format = "console";
    if (const char* env = std::getenv("BENCHMARK_FORMAT")) format = env;
    const std::string flag = "--benchmark_format=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(flag, 0) == 0) format = a.substr(flag.size());
    }
    return format == "console";
}

int main(int argc, char** argv) {
    const bool console = console_format(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (console) {
        BlockReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
