#include "analysis/memcof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double sentinel = -777.25;

struct burg {
    data x{};
    data w1{};
    data w2{};
    data wprev{};
    RealArrayMP d{};
    double pm = sentinel;

    bool run(int16_t n, int16_t m) { return memcofc(x, n, m, pm, d, w1, w2, wprev); }
};

// A short block with no special structure.
void fill_irregular(data& x, int n) {
    for (int j = 1; j <= n; ++j) x[j] = std::sin(0.7 * j) + 0.3 * std::cos(2.9 * j * j) + 0.1 * j;
}

TEST(Memcof, OrderZeroGivesMeanSquareAndLeavesCoefficients) {
    burg b;
    const int16_t n = 5;
    const double xs[] = {0, 1.0, -2.0, 3.0, 0.5, 4.0};
    for (int j = 1; j <= n; ++j) b.x[j] = xs[j];
    for (double& v : b.d) v = sentinel;
    EXPECT_TRUE(b.run(n, 0));
    EXPECT_DOUBLE_EQ(b.pm, (1.0 + 4.0 + 9.0 + 0.25 + 16.0) / 5.0);
    for (double v : b.d) EXPECT_EQ(v, sentinel);
}

// The squares are added as x[1], x[n], x[2], ..., x[n-1]: with a large last sample the small
// ones that follow it are lost to rounding, whereas added first they would have counted.
TEST(Memcof, SquaresAreSummedFirstSampleLastSampleThenTheRest) {
    burg b;
    const double small = std::ldexp(1.0, -27);  // its square is a quarter of 1's last bit
    b.x[1] = b.x[2] = b.x[3] = small;
    b.x[4] = 1.0;
    ASSERT_TRUE(b.run(4, 0));
    EXPECT_EQ(b.pm, 0.25);
    const double natural = ((small * small + small * small) + small * small + 1.0) / 4.0;
    ASSERT_NE(natural, 0.25);
}

// Burg's recursion written the textbook way, with the forward and backward errors of every
// order held separately, as an independent check of the in-place update and of the Levinson
// step. f[t] predicts x[t] from the samples before it, b[t] from the samples after it.
void textbook_burg(const data& x, int n, int m, double& pm, double (&d)[maxpoles + 1]) {
    double f[mpbin + 1], bk[mpbin + 1], prev[maxpoles + 1] = {};
    double p = 0.0;
    for (int t = 1; t <= n; ++t) {
        f[t] = bk[t] = x[t];
        p += x[t] * x[t];
    }
    pm = p / n;
    for (int k = 1; k <= m; ++k) {
        double num = 0.0, den = 0.0;
        for (int t = k + 1; t <= n; ++t) {
            num += f[t] * bk[t - k];
            den += f[t] * f[t] + bk[t - k] * bk[t - k];
        }
        const double r = 2.0 * num / den;
        for (int t = n; t >= k + 1; --t) {
            const double ft = f[t];
            f[t] = ft - r * bk[t - k];
            bk[t - k] = bk[t - k] - r * ft;
        }
        for (int i = 1; i < k; ++i) d[i] = prev[i] - r * prev[k - i];
        d[k] = r;
        for (int i = 1; i <= k; ++i) prev[i] = d[i];
        pm *= 1.0 - r * r;
    }
}

TEST(Memcof, EveryOrderAgreesWithTheTextbookRecursion) {
    const int16_t n = 96;
    for (int16_t m = 1; m <= maxpoles; ++m) {
        burg b;
        fill_irregular(b.x, n);
        ASSERT_TRUE(b.run(n, m));
        double want[maxpoles + 1] = {};
        double wantpm = 0.0;
        textbook_burg(b.x, n, m, wantpm, want);
        for (int k = 1; k <= m; ++k) EXPECT_NEAR(b.d[k], want[k], 1e-11) << "m " << m << ", d" << k;
        EXPECT_NEAR(b.pm, wantpm, 1e-11 * wantpm) << m;
    }
}

TEST(Memcof, OrderOneIsTheLagOneReflection) {
    burg b;
    const int16_t n = 40;
    fill_irregular(b.x, n);
    ASSERT_TRUE(b.run(n, 1));
    double num = 0.0, den = 0.0, sq = 0.0;
    for (int j = 1; j <= n - 1; ++j) {
        num += b.x[j] * b.x[j + 1];
        den += b.x[j] * b.x[j] + b.x[j + 1] * b.x[j + 1];
    }
    for (int j = 1; j <= n; ++j) sq += b.x[j] * b.x[j];
    const double d1 = 2.0 * num / den;
    EXPECT_NEAR(b.d[1], d1, 1e-15);
    EXPECT_NEAR(b.pm, (1.0 - d1 * d1) * sq / n, 1e-14 * sq / n);
}

TEST(Memcof, ConstantBlockIsPredictedExactlyAtOrderOne) {
    burg b;
    const int16_t n = 16;
    for (int j = 1; j <= n; ++j) b.x[j] = 3.5;
    ASSERT_TRUE(b.run(n, 1));
    EXPECT_EQ(b.d[1], 1.0);
    EXPECT_EQ(b.pm, 0.0);
}

// Blocks that leave a reflection coefficient undefined: every order's error vanishes or
// the sum is empty. None of them may yield a model.
TEST(Memcof, BlocksWithoutAModelAreRefused) {
    struct row {
        const char* what;
        bool irregular;
        double value;  // every sample, unless irregular
        int16_t n, m;
    } rows[] = {
        {"silence", false, 0.0, 128, 4},
        {"constant, second order", false, 3.5, 16, 2},
        {"constant, high order", false, -1.0, 128, 16},
        {"no more samples than poles", true, 0.0, 4, 4},
    };
    for (const row& r : rows) {
        burg b;
        if (r.irregular) {
            fill_irregular(b.x, r.n);
        } else {
            for (int j = 1; j <= r.n; ++j) b.x[j] = r.value;
        }
        EXPECT_FALSE(b.run(r.n, r.m)) << r.what;
    }
}

TEST(Memcof, LongPureToneFixesTheSignConvention) {
    burg b;
    const int16_t n = 1024;
    const double w = 0.4;
    for (int j = 1; j <= n; ++j) b.x[j] = std::cos(w * j);
    ASSERT_TRUE(b.run(n, 2));
    EXPECT_NEAR(b.d[1], 2.0 * std::cos(w), 1e-3);
    EXPECT_NEAR(b.d[2], -1.0, 1e-3);
    EXPECT_LT(b.pm, 1e-3);
}

TEST(Memcof, TouchesNothingOutsideItsRanges) {
    burg b;
    const int16_t n = 64, m = 6;
    fill_irregular(b.x, n);
    b.x[0] = nan;
    for (int j = n + 1; j <= mpbin; ++j) b.x[j] = nan;  // never read
    b.d[0] = sentinel;
    for (int k = m + 1; k <= maxpoles; ++k) b.d[k] = sentinel;
    b.w1[0] = b.w2[0] = b.wprev[0] = sentinel;
    ASSERT_TRUE(b.run(n, m));
    EXPECT_TRUE(std::isfinite(b.pm));
    for (int k = 1; k <= m; ++k) EXPECT_TRUE(std::isfinite(b.d[k])) << k;
    EXPECT_EQ(b.d[0], sentinel);
    for (int k = m + 1; k <= maxpoles; ++k) EXPECT_EQ(b.d[k], sentinel) << k;
    EXPECT_EQ(b.w1[0], sentinel);
    EXPECT_EQ(b.w2[0], sentinel);
    EXPECT_EQ(b.wprev[0], sentinel);
}

TEST(Memcof, ReflectionCoefficientsAreBoundedAndPowerShrinks) {
    burg b;
    const int16_t n = 128;
    fill_irregular(b.x, n);
    double last = std::numeric_limits<double>::infinity();
    for (int16_t m = 1; m <= maxpoles; ++m) {
        ASSERT_TRUE(b.run(n, m));
        EXPECT_LE(std::fabs(b.d[m]), 1.0) << m;
        EXPECT_LE(b.pm, last) << m;
        last = b.pm;
    }
}

}  // namespace
