// The pitch analysis' kernels: every set this processor runs gives the reference's results to
// the bit, kernel by kernel and through the whole estimate, on tones, noise, silence, clipped
// and out-of-range samples, at every rate and block division the start-up menu offers.
#include "analysis/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/pitch.h"
#include "support/lcg.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double master_rate = 1193180.0;

// The card's sample clock for a per-slot rate of the menu (both samples of every slot).
double card_rate(int samplerate) {
    const int interval = static_cast<int>(master_rate) / (2 * samplerate);
    return master_rate / interval;
}

struct tsignal {
    const char* name;
    std::vector<int16_t> x;
};

// Samples of several kinds, n of each, mostly within the 8 bits of a card and some beyond.
std::vector<tsignal> signals(int n, double rate) {
    testsupport::lcg gen(12345);
    auto byte = [&gen] { return static_cast<int>(gen.below(256)) - 128; };
    auto wide = [&gen] { return static_cast<int>(gen.next()) - 32768; };
    auto triangular = [&gen] { return (static_cast<double>(gen.next()) - static_cast<double>(gen.next())) / 32768.0; };
    auto make = [n](auto f) {
        std::vector<int16_t> x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = static_cast<int16_t>(f(i));
        return x;
    };
    auto tone = [&](double f0, double level, double noise) {
        return make([&, f0, level, noise](int i) {
            const double t = 2.0 * pi * f0 * i / rate;
            const double v = level * (std::sin(t) + 0.6 * std::sin(2.0 * t + 0.3) + 0.3 * std::sin(3.0 * t + 1.1)) +
                             noise * triangular();
            return std::lround(std::clamp(v, -128.0, 127.0));
        });
    };
    std::vector<tsignal> s;
    s.push_back({"silence", make([](int) { return 0; })});
    s.push_back({"offset", make([](int) { return -37; })});
    s.push_back({"low tone", tone(65.41, 40.0, 1.0)});
    s.push_back({"middle tone", tone(440.0, 50.0, 1.0)});
    s.push_back({"high tone", tone(std::min(3520.0, rate / 5.0), 60.0, 1.0)});
    s.push_back({"quiet tone", tone(261.63, 1.5, 0.5)});
    s.push_back({"clipped tone", tone(196.0, 400.0, 0.0)});
    s.push_back({"noise", make([&](int) { return byte(); })});
    s.push_back({"steps", make([](int i) { return (i / 37) % 2 == 0 ? 127 : -128; })});
    s.push_back({"clicks", make([](int i) { return i % 331 == 0 ? 120 : i % 331 == 1 ? -90 : 0; })});
    s.push_back({"beyond 8 bits", make([&](int) { return wide(); })});
    s.push_back({"sweep", make([&](int i) {
                     const double f = 80.0 + 3000.0 * i / n;
                     return std::lround(100.0 * std::sin(2.0 * pi * f * i / rate));
                 })});
    return s;
}

struct Kernels : ::testing::Test {
    const tkernels* sets[ckernelsets];
    int nsets = kernel_sets(sets);
    const tkernels& ref = *sets[0];
    void TearDown() override { kernels_use(kernels_named(std::getenv("MIRELATH_KERNELS"))); }
};

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST_F(Kernels, TheReferenceComesFirstAndTheFastSetsFollow) {
    ASSERT_GE(nsets, 2);
    EXPECT_STREQ(sets[0]->name, "reference");
    EXPECT_STREQ(sets[1]->name, "fast");
    for (int i = 0; i < nsets; ++i) EXPECT_EQ(&kernels_named(sets[i]->name) == &ref, i == 0) << sets[i]->name;
}

TEST_F(Kernels, TheSettingNamesTheReferenceOrLeavesTheFastest) {
    const tkernels& fastest = *sets[nsets - 1];
    const struct {
        const char* setting;
        const tkernels* chosen;
    } rows[] = {
        {"reference", &ref}, {"Reference", &ref}, {nullptr, &fastest},      {"", &fastest},
        {"fast", &fastest},  {"plain", &fastest}, {"reference ", &fastest},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting ? r.setting : "(none)");
        EXPECT_EQ(&kernels_named(r.setting), r.chosen);
    }
}

TEST_F(Kernels, TheSetInUseIsTheOneTheEnvironmentNames) {
    const char* setting = std::getenv("MIRELATH_KERNELS");
    EXPECT_EQ(&kernels(), &kernels_named(setting)) << (setting ? setting : "(none)");
}

TEST_F(Kernels, EachKernelGivesTheReferenceBitsOnEveryKindOfSample) {
    constexpr int n = cpitch_maxwindow;
    const auto input = signals(n, card_rate(8000));
    for (int si = 1; si < nsets; ++si) {
        const tkernels& k = *sets[si];
        for (const tsignal& s : input) {
            SCOPED_TRACE(std::string(k.name) + ", " + s.name);
            const int16_t* x = s.x.data();
            // The halving filter, for outputs a chunk of the fast kernel does not divide.
            for (int len : {1, 31, 32, 33, 272, 1000, (n - chalf) / 2}) {
                std::vector<float> a(static_cast<size_t>(len)), b(a.size());
                ref.halve(x, n, len, a.data());
                k.halve(x, n, len, b.data());
                EXPECT_TRUE(same(a, b)) << "halve " << len;
            }
            // The difference function on the window as held and as halved.
            std::vector<float> held(static_cast<size_t>(n) + cscratch);
            for (int i = 0; i < n; ++i) held[static_cast<size_t>(i)] = held8(x[n - 1 - i]);
            for (auto [w, nl] : {std::pair{1, 1}, {19, 20}, {135, 136}, {367, 368}, {1000, 600}, {2000, 2000}}) {
                std::vector<double> a(static_cast<size_t>(nl)), b(a.size());
                const double ra = ref.difference(held.data(), w, nl, a.data());
                const double rb = k.difference(held.data(), w, nl, b.data());
                EXPECT_EQ(ra, rb) << "difference " << w;
                EXPECT_TRUE(same(a, b)) << "difference " << w;
            }
            std::vector<double> fa(cfineread + 1), fb(fa.size());
            ref.finedifference(x + (n - cshortneed), fa.data());
            k.finedifference(x + (n - cshortneed), fb.data());
            EXPECT_TRUE(same(fa, fb)) << "finedifference";
            // Levels of any block at any place, the window's first sample included.
            for (auto [len, nnew] : {std::pair{1, 1}, {2, 1}, {300, 300}, {1024, 256}, {n, 1000}, {n, n}}) {
                tlevelsums a, b;
                ref.levelsums(x, len, nnew, a);
                k.levelsums(x, len, nnew, b);
                EXPECT_EQ(a.sum, b.sum) << len << " " << nnew;
                EXPECT_EQ(a.sq, b.sq) << len << " " << nnew;
                EXPECT_EQ(a.edge, b.edge) << len << " " << nnew;
            }
            for (int comp : {0, 1, 2}) {
                std::vector<float> a(cspecbins), b(cspecbins);
                ref.magnitudes(x + (n - cspecn), comp, a.data());
                k.magnitudes(x + (n - cspecn), comp, b.data());
                EXPECT_TRUE(same(a, b)) << "magnitudes " << comp;
            }
        }
    }
}

TEST_F(Kernels, TheDipsAreTheReferenceDipsWithTiesAndEdges) {
    testsupport::lcg gen(99);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<double> v(600);
        // Few values (many equal neighbours) or many.
        for (double& y : v) y = trial % 2 == 0 ? gen.below(4) : gen.next() / 65536.0;
        for (auto [lo, hi] : {std::pair{1, 599}, {2, 10}, {8, 80}, {9, 9}, {3, 300}, {67, 136}}) {
            SCOPED_TRACE(std::to_string(trial) + ": " + std::to_string(lo) + " .. " + std::to_string(hi));
            std::vector<tvertex> a(v.size()), b(v.size());
            const int na = ref.dips(v.data(), lo, hi, a.data());
            for (int si = 1; si < nsets; ++si) {
                const int nb = sets[si]->dips(v.data(), lo, hi, b.data());
                ASSERT_EQ(na, nb) << sets[si]->name;
                EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(tvertex) * static_cast<size_t>(na)), 0)
                    << sets[si]->name;
            }
        }
    }
}

TEST_F(Kernels, TheCardBytesAreTheSameSamples) {
    std::vector<uint8_t> bytes(1027);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int len : {0, 1, 15, 16, 17, 256, 1027}) {
        std::vector<int16_t> a(static_cast<size_t>(len)), b(a.size());
        ref.signedrun(bytes.data(), a.data(), len);
        EXPECT_EQ(a.empty() ? 0 : a[0], len == 0 ? 0 : 3 - 128);
        for (int si = 1; si < nsets; ++si) {
            sets[si]->signedrun(bytes.data(), b.data(), len);
            EXPECT_TRUE(same(a, b)) << sets[si]->name << " " << len;
        }
    }
}

// Every field of the estimate and every bin of its novelty, as their bits.
std::vector<uint64_t> bits(const tpitch& e, tpitchstatus status) {
    std::vector<uint64_t> b = {
        static_cast<uint64_t>(status),         static_cast<uint64_t>(e.voiced),
        std::bit_cast<uint64_t>(e.f0),         std::bit_cast<uint64_t>(e.confidence),
        std::bit_cast<uint64_t>(e.level_db),   std::bit_cast<uint64_t>(e.edge_db),
        std::bit_cast<uint64_t>(e.alt_f0),     std::bit_cast<uint64_t>(e.alt_depth),
        static_cast<uint64_t>(e.novelty_bins), std::bit_cast<uint64_t>(e.novelty_hz),
    };
    if (e.novelty)
        for (int i = 0; i < e.novelty_bins; ++i) b.push_back(std::bit_cast<uint32_t>(e.novelty[i]));
    return b;
}

// The window the capture loop takes from the ring: whole blocks, at least what the analysis
// needs, at most the ring (4096 slots of two bytes) less the block being filled.
int window_for(double rate, int block) {
    const int need = std::max<int>(pitch_window_needed(rate), cpitch_spectrum);
    return std::min({(need + block - 1) / block * block, 8192 - block, cpitch_maxwindow});
}

// The estimates of that window sliding block by block through each signal.
std::vector<std::vector<uint64_t>> slide(const tkernels& k, double rate, int block, const std::vector<tsignal>& input) {
    kernels_use(k);
    const int n = window_for(rate, block);
    std::vector<std::vector<uint64_t>> out;
    for (const tsignal& s : input) {
        pitch_novelty_reset();
        for (int end = n; end <= static_cast<int>(s.x.size()); end += block) {
            tpitch est{};
            const tpitchstatus status = pitch_estimate(s.x.data() + (end - n), n, block, rate, est);
            out.push_back(bits(est, status));
        }
    }
    return out;
}

TEST_F(Kernels, TheEstimateIsTheReferenceOneAtEveryRateAndBlockTheMenuOffers) {
    const int rates[] = {1100, 2000, 4000, 5500, 5512, 8000, 11025, 16000, 22050, 32000, 44100, 88000};
    const int divisions[] = {8, 16, 32, 64, 128};  // of the ring
    for (int samplerate : rates) {
        const double rate = card_rate(samplerate);
        for (int ndiv : divisions) {
            const int block = 8192 / ndiv;
            SCOPED_TRACE("rate " + std::to_string(samplerate) + ", N " + std::to_string(ndiv));
            // Ten blocks past the first window: the novelty's history and the halving filter's
            // carried outputs in play.
            const auto input = signals(window_for(rate, block) + 10 * block, rate);
            const auto want = slide(ref, rate, block, input);
            for (int si = 1; si < nsets; ++si)
                EXPECT_TRUE(want == slide(*sets[si], rate, block, input)) << sets[si]->name;
        }
    }
}

// The periods of an estimate, as their bits.
std::vector<uint64_t> periods(const tpitch& e) {
    return {static_cast<uint64_t>(e.voiced), std::bit_cast<uint64_t>(e.f0), std::bit_cast<uint64_t>(e.confidence),
            std::bit_cast<uint64_t>(e.alt_f0), std::bit_cast<uint64_t>(e.alt_depth)};
}

// The halving filter's outputs carried from the block before are those of the samples the
// window holds now: the periods of a window after the one a block before are those of the same
// window taken afresh (an odd block carries nothing), when the window slides through a signal
// and when any one of its samples differs from the signal the window before held.
TEST_F(Kernels, TheCarriedHalvingOutputsGiveTheFreshPeriods) {
    auto check = [](const int16_t* before, const int16_t* now, int n, int block, double rate) {
        tpitch carried{};
        tpitch fresh{};
        pitch_estimate(before, n, block, rate, carried);
        pitch_estimate(now, n, block, rate, carried);
        pitch_estimate(now, n, block + 1, rate, fresh);
        return periods(carried) == periods(fresh);
    };
    for (int samplerate : {5500, 8000, 22050}) {
        const double rate = card_rate(samplerate);
        for (int block : {64, 256, 1024}) {
            SCOPED_TRACE("rate " + std::to_string(samplerate) + ", block " + std::to_string(block));
            const int n = window_for(rate, block);
            const auto input = signals(n + 12 * block, rate);
            for (const tsignal& s : input) {
                SCOPED_TRACE(s.name);
                for (int end = n + block; end <= static_cast<int>(s.x.size()); end += block)
                    EXPECT_TRUE(check(s.x.data() + (end - n - block), s.x.data() + (end - n), n, block, rate)) << end;
            }
            const std::vector<int16_t>& tone = input[2].x;  // the low tone: its period reads every lag
            std::vector<int16_t> now(tone.begin() + block, tone.begin() + block + n);
            for (int p = 0; p < n; ++p) {
                const int16_t was = now[static_cast<size_t>(p)];
                now[static_cast<size_t>(p)] = static_cast<int16_t>(was > 0 ? was - 50 : was + 50);
                EXPECT_TRUE(check(tone.data(), now.data(), n, block, rate)) << "sample " << p << " changed";
                now[static_cast<size_t>(p)] = was;
            }
        }
    }
}

}  // namespace
