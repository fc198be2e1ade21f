#include "analysis/salience.h"

#include "analysis/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool same(const tsalience& a, const tsalience& b) {
    return a.note == b.note && std::memcmp(&a.ratio, &b.ratio, sizeof a.ratio) == 0 &&
           std::memcmp(&a.share, &b.share, sizeof a.share) == 0;
}

// New energy at the first `n` partials of `note`, each `level` (bins of `hz`).
void partials(std::vector<float>& nov, double hz, int note, float level, int n = 6) {
    const double f = 440.0 * std::exp2((note - 69.0) / 12.0);
    for (int h = 1; h <= n; ++h) {
        const long k = std::lround(h * f / hz);
        if (k < static_cast<long>(nov.size())) nov[static_cast<size_t>(k)] += level;
    }
}

// Every kernel set's salience gives the reference's bits: spectra of noise with runs of silence
// and ties, of harmonic tones, at every bin width the block divisions give, masked or not, in
// and out of tune, with any number of harmonics, and with more bins than are read.
TEST(Salience, EveryKernelSetGivesTheReferencesBits) {
    const tkernels* sets[ckernelsets];
    const int nsets = kernel_sets(sets);
    uint32_t seed = 11;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int compared = 0;
    for (const double hz : {15.746, 7.873, 31.49, 3.0, 60.0}) {
        for (const int bins : {0, 1, 37, 256, 512, 700}) {
            for (int trial = 0; trial < 40; ++trial) {
                SCOPED_TRACE(testing::Message() << hz << " Hz bins, " << bins << " bins, trial " << trial);
                std::vector<float> nov(static_cast<size_t>(std::max(bins, 1)), 0.0f);
                if (trial % 2 == 0) {
                    for (float& v : nov) v = next(3) == 0 ? 0.0f : static_cast<float>(next(1000)) / 64.0f;
                } else {
                    partials(nov, hz, 40 + static_cast<int>(next(49)), 1.0f + static_cast<float>(next(8)));
                    partials(nov, hz, 40 + static_cast<int>(next(49)), 0.5f, 3);
                }
                tsaliencectx ctx;
                ctx.masked = next(3) == 0 ? -1 : 36 + static_cast<int>(next(60));
                ctx.tuning = (static_cast<double>(next(81)) - 40.0) / 100.0;
                ctx.harmonics = static_cast<int>(next(10));  // 0 and 9 are taken as 1 and 8
                tsalience reference;
                pitch_salience_reference(nov.data(), bins, hz, ctx, reference);
                for (int s = 0; s < nsets; ++s) {
                    tsalience got;
                    sets[s]->salience(nov.data(), bins, hz, ctx, got);
                    EXPECT_TRUE(same(got, reference))
                        << sets[s]->name << ": " << int{got.note} << " " << got.ratio << " " << got.share << " / "
                        << int{reference.note} << " " << reference.ratio << " " << reference.share;
                }
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 5 * 6 * 40);
}

// The note whose harmonics hold the new energy is named, with its lead over the next note it
// could not be read as and its share; the sounding note's partials are no new energy; no
// spectrum, no energy or a bad bin width name nothing.
TEST(Salience, NamesTheNoteWhoseHarmonicsHoldTheNewEnergy) {
    constexpr double hz = 15.746;
    std::vector<float> nov(512, 0.0f);
    partials(nov, hz, 64, 1.0f);
    partials(nov, hz, 71, 0.5f);
    struct row {
        const char* name;
        int masked;
        int note;
    } rows[] = {{"nothing sounding", -1, 64}, {"64 sounding", 64, 71}, {"71 sounding", 71, 64}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tsaliencectx ctx;
        ctx.masked = r.masked;
        tsalience s;
        pitch_salience_reference(nov.data(), 512, hz, ctx, s);
        EXPECT_EQ(s.note, r.note);
        EXPECT_GT(s.ratio, 1.0);
        EXPECT_GT(s.share, 0.0);
        EXPECT_LE(s.share, 1.0);
    }
    std::vector<float> none(512, 0.0f);
    tsalience s;
    struct empty {
        const float* spectrum;
        int bins;
        double width;
    };
    for (const empty& e : {empty{nullptr, 512, hz}, empty{none.data(), 512, hz}, empty{nov.data(), 0, hz},
                           empty{nov.data(), 512, 0.0}}) {
        pitch_salience(e.spectrum, e.bins, e.width, tsaliencectx{}, s);
        EXPECT_EQ(s.note, 0);
    }
}

}  // namespace
