// The card's anti-aliasing filter, heard through the samples the card puts in memory: each
// filter code passes a tone well below its cut-off, halves the power of one at it, and stops one
// well above it; a code at or above half the sample rate leaves every sample as the input gave it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/diag.h"
#include "platform/pc/dma.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/mixer.h"
#include "support/dmaring.h"

namespace {

constexpr uint32_t ring = 0x30000;
constexpr uint16_t ring_bytes = 0xFFFF;  // the whole page: 32767 16-bit samples

struct tone_input : pc::card_input {
    double hz = 1000.0;
    double amp = 0.5;
    double rate = 0.0;
    std::vector<float> given;
    void set_rate(double r) override { rate = r; }
    void read(float* out, size_t n) override {
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(given.size()) / rate;
            out[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * t));
            given.push_back(out[i]);
        }
    }
};

class CardFilterTest : public ::testing::Test {
  protected:
    tone_input in;

    void SetUp() override {
        pc::machine_reset();
        pc::mixer_reset();
        pc::dma_install();
        pc::card_install(pc::card_options{}, &in);
        testsupport::program_dma_ring(ring, ring_bytes);
    }
    void TearDown() override { pc::card_remove(); }

    // Captures 16-bit samples at the timer interval `interval` with filter code `code` for
    // `ms` milliseconds and returns them as they lie in memory.
    std::vector<int16_t> capture(uint16_t interval, uint8_t code, double tone_hz, int ms = 60) {
        in.given.clear();
        in.hz = tone_hz;
        pc::outb(0x138B, 0x36);
        pc::outb(0x1388, interval & 0xFF);
        pc::outb(0x1388, interval >> 8);
        pc::outb(0x1389, 0x04);
        pc::outb(0x0F8A, 0xE0);
        pc::outb(0x0B8A, static_cast<uint8_t>(0x40 | code));
        pc::clock_account_wait_ns(static_cast<uint64_t>(ms) * 1'000'000);
        pc::boundary();
        std::vector<int16_t> s;
        for (size_t k = 0; k < in.given.size(); ++k) s.push_back(static_cast<int16_t>(pc::peekw(ring + 2 * k)));
        return s;
    }
    // Amplitude of the captured tone relative to the input's, from the power after the first
    // `settle` samples (the filter's start).
    double gain(const std::vector<int16_t>& s, size_t settle) const {
        double power = 0.0;
        for (size_t k = settle; k < s.size(); ++k) power += static_cast<double>(s[k]) * s[k];
        const double rms = std::sqrt(power / static_cast<double>(s.size() - settle)) / 32767.0;
        return rms * std::sqrt(2.0) / in.amp;
    }
};

TEST_F(CardFilterTest, EachCodeCutsAtItsFrequency) {
    struct {
        uint8_t code;
        double cutoff;
    } codes[] = {{0x01, 17897}, {0x02, 15000}, {0x09, 11900}, {0x11, 8900}, {0x19, 5965}, {0x04, 2980}};
    constexpr uint16_t interval = 12;  // 99432 Hz: every cut-off well inside the band
    for (const auto& c : codes) {
        SetUp();
        const auto below = capture(interval, c.code, c.cutoff / 2);
        SetUp();
        const auto at = capture(interval, c.code, c.cutoff);
        SetUp();
        const auto above = capture(interval, c.code, c.cutoff * 2);
        const size_t settle = 1000;
        ASSERT_GT(below.size(), settle + 4000);
        // A fourth-order Butterworth: -0.02 dB an octave below, -3 dB at, -24 dB an octave above.
        EXPECT_NEAR(gain(below, settle), 1.0, 0.01) << c.cutoff;
        EXPECT_NEAR(gain(at, settle), std::sqrt(0.5), 0.01) << c.cutoff;
        EXPECT_LT(gain(above, settle), 0.065) << c.cutoff;
    }
}

TEST_F(CardFilterTest, ACutOffAtOrAboveHalfTheSampleRateLeavesTheSamplesAlone) {
    struct {
        uint16_t interval;
        uint8_t code;
    } cases[] = {
        {74, 0x11},                                       // the default: 8900 Hz over a band that ends at 8062 Hz
        {74, 0x09}, {74, 0x02}, {74, 0x01}, {135, 0x19},  // 5965 Hz over a band that ends at 4419 Hz
    };
    for (const auto& c : cases) {
        SetUp();
        const auto s = capture(c.interval, c.code, 3000.0, 30);
        ASSERT_FALSE(s.empty());
        for (size_t k = 0; k < s.size(); ++k)
            ASSERT_EQ(s[k], static_cast<int16_t>(std::lround(static_cast<double>(in.given[k]) * 32767.0)))
                << c.interval << " " << int{c.code} << " " << k;
    }
}

TEST_F(CardFilterTest, ACodeOutsideTheTableFiltersNothingAndSaysSo) {
    std::vector<std::string> lines;
    pc::diag_set_sink([&](pc::diag_kind, const std::string& l) { lines.push_back(l); });
    const auto s = capture(12, 0x00, 30000.0, 20);
    pc::diag_set_sink(nullptr);
    EXPECT_NEAR(gain(s, 200), 1.0, 0.01);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "card: filter code 0x00 not decoded, input not filtered");
}

TEST_F(CardFilterTest, TheFilterFollowsACodeChangedWhileTheClockRuns) {
    const auto wide = capture(12, 0x01, 6000.0, 20);
    EXPECT_NEAR(gain(wide, 500), 1.0, 0.01);
    const size_t first = in.given.size();
    // Same tone, now with the narrowest filter: it falls by 24 dB.
    pc::outb(0x0B8A, 0x44);
    pc::clock_account_wait_ns(20'000'000);
    pc::boundary();
    std::vector<int16_t> later;
    for (size_t k = first + 500; k < in.given.size(); ++k)
        later.push_back(static_cast<int16_t>(pc::peekw(ring + 2 * k)));
    ASSERT_GT(later.size(), 1000u);
    EXPECT_LT(gain(later, 0), 0.065);
}

}  // namespace
