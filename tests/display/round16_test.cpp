/*
 * Holds round16 to the results of by_library, which rounds halves away from zero and limits the
 * result to -32768 to 32767. A table fixes known answers for both functions, so they can't agree
 * on a wrong one there. A sweep over the halves and two random runs then compare the two where no
 * answers are written down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "display/round16.h"

namespace {

// What the screen rounded with before: the library's lround, held to the 16-bit range.
int by_library(double v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here and gives -32768. With v <= -32768.0 it would get through to lround, which has no
    // defined result for it.
    if (!(v > -32768.0)) return -32768;
    if (v > 32767.0) return 32767;
    return static_cast<int>(std::lround(v));
}

struct roundcase {
    double v;
    int expected;
};

class Round16 : public ::testing::TestWithParam<roundcase> {};

TEST_P(Round16, AsTheLibraryRounds) {
    const roundcase& c = GetParam();
    EXPECT_EQ(round16(c.v), c.expected) << c.v;
    EXPECT_EQ(round16(c.v), by_library(c.v)) << c.v;
}

// Catches rounding done by adding a half and cutting off: the sum 0.49999999999999994 + 0.5 rounds
// to 1.0 in a double and would give 1 where 0 is right.
constexpr double below_half = 0.49999999999999994;  // the double just below 0.5
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, Round16,
    ::testing::Values(roundcase{0.0, 0}, roundcase{-0.0, 0}, roundcase{0.5, 1}, roundcase{-0.5, -1}, roundcase{1.5, 2},
                      roundcase{-1.5, -2}, roundcase{2.5, 3}, roundcase{-2.5, -3}, roundcase{below_half, 0},
                      roundcase{-below_half, 0}, roundcase{std::nextafter(0.5, 1.0), 1},
                      roundcase{-std::nextafter(0.5, 1.0), -1}, roundcase{std::nextafter(2.5, 0.0), 2},
                      roundcase{std::nextafter(-2.5, 0.0), -2}, roundcase{1e-300, 0}, roundcase{-1e-300, 0},
                      roundcase{0.7, 1}, roundcase{-0.7, -1}, roundcase{123.4999, 123}, roundcase{123.5, 124},
                      roundcase{-123.5, -124}, roundcase{32766.5, 32767}, roundcase{32767.0, 32767},
                      roundcase{32767.2, 32767}, roundcase{std::nextafter(32767.0, 0.0), 32767},
                      roundcase{32767.5, 32767}, roundcase{1e9, 32767}, roundcase{1e300, 32767}, roundcase{inf, 32767},
                      roundcase{-32767.4, -32767}, roundcase{-32767.5, -32768},
                      roundcase{std::nextafter(-32768.0, 0.0), -32768}, roundcase{-32768.0, -32768},
                      roundcase{-1e9, -32768}, roundcase{-inf, -32768}, roundcase{nan, -32768}));

// Around every half of the range and at random reals over it, ends included.
TEST(Round16, EveryHalfAndRandomValues) {
    for (int k = -32768; k <= 32767; ++k) {
        const double h = k + 0.5;
        // The neighbouring doubles on both sides of each half show a tie point that is off by a
        // single step.
        for (double v : {h, std::nextafter(h, -inf), std::nextafter(h, inf), static_cast<double>(k)}) {
            ASSERT_EQ(round16(v), by_library(v)) << v;
        }
    }
    std::mt19937_64 gen(7);
    // Reaches past the 16-bit range on purpose: about 9 percent of the values fall beyond each end
    // and test the limits.
    std::uniform_real_distribution<double> wide(-40000.0, 40000.0);
    for (int n = 0; n < 200000; ++n) {
        const double v = wide(gen);
        ASSERT_EQ(round16(v), by_library(v)) << v;
    }
    // Any bit pattern: NaNs, infinities, subnormals and huge values too.
    for (int n = 0; n < 200000; ++n) {
        const uint64_t bits = gen();
        double v;
        // Copying the bytes is the defined way to read an integer's bits as a double; a pointer
        // cast would break the aliasing rules.
        std::memcpy(&v, &bits, sizeof v);
        ASSERT_EQ(round16(v), by_library(v)) << v;
    }
}

}  // namespace
