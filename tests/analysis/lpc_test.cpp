#include "analysis/lpc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/host/console.h"

namespace {

constexpr double pi = 3.141592653589793;
const std::string laguer_message = "pause in routine LAGUER - too many iterations";

struct cval {
    double r, i;
};

class Lpc : public ::testing::Test {
  protected:
    void SetUp() override {
        host::console_use_scripted("");
        host::console_output_clear();
        lpc_init();
    }
};

TEST_F(Lpc, ComplexHelpers) {
    EXPECT_EQ(cabs(Complex{3, 4}), 5.0);
    EXPECT_EQ(cabs(Complex{0, -2}), 2.0);
    EXPECT_EQ(cabs(Complex{-7, 0}), 7.0);
    EXPECT_DOUBLE_EQ(cabs(Complex{1e300, 1e300}), std::sqrt(2.0) * 1e300);  // no overflow

    struct {
        cval a, want;
    } roots[] = {
        {{-4, 0}, {0, 2}}, {{0, -2}, {1, -1}},  {{0, 0}, {0, 0}}, {{0, 2}, {1, 1}},
        {{4, 0}, {2, 0}},  {{-3, -4}, {1, -2}}, {{3, 4}, {2, 1}},
    };
    for (const auto& c : roots) {
        Complex b{99, 99};
        csqrt(Complex{c.a.r, c.a.i}, b);
        EXPECT_DOUBLE_EQ(b.r, c.want.r) << c.a.r << "," << c.a.i;
        EXPECT_DOUBLE_EQ(b.i, c.want.i) << c.a.r << "," << c.a.i;
    }

    struct {
        cval a, b, want;
    } quotients[] = {
        {{1, 0}, {0, 1}, {0, -1}},        {{1, 1}, {1, -1}, {0, 1}},  {{10, 5}, {2, 0}, {5, 2.5}},
        {{-2, 11}, {3, 4}, {1.52, 1.64}}, {{-2, 11}, {4, 3}, {1, 2}},
    };
    for (const auto& c : quotients) {
        Complex q{99, 99};
        cdiv(Complex{c.a.r, c.a.i}, Complex{c.b.r, c.b.i}, q);
        EXPECT_NEAR(q.r, c.want.r, 1e-15);
        EXPECT_NEAR(q.i, c.want.i, 1e-15);
    }
}

TEST_F(Lpc, LaguerSolvesDegreeOneFromAnyStart) {
    for (bool polish : {false, true}) {
        for (cval start : {cval{0, 0}, cval{5, -3}, cval{-100, 40}}) {
            ComplexArrayMp1 a{};
            a[1] = Complex{3, -1};
            a[2] = Complex{2, 0};  // 2z + (3 - i): root -1.5 + 0.5i
            Complex x{start.r, start.i};
            laguer(a, 1, x, 2.0E-8, polish);
            EXPECT_NEAR(x.r, -1.5, 1e-13);
            EXPECT_NEAR(x.i, 0.5, 1e-13);
        }
    }
    EXPECT_EQ(host::console_output(), "");
}

// z^2 - 1 from a start on the real axis: of the two denominators g +- sq the larger one is
// taken, so the step goes to the nearer root; when both are as large (from 0) g + sq is kept.
// A start whose value lies within the rounding bound (6e-8 times the Horner sum, about 1.2e-7
// at 1) is taken as a root and left exactly where it is.
TEST_F(Lpc, LaguerStepsToTheNearerRootAndStopsAtTheRoundingBound) {
    struct {
        double start;
        double want;
        bool unmoved;
    } rows[] = {
        {0.3, 1.0, false},        {-0.2, -1.0, false},      {0.0, -1.0, false},       {1.0 + 5e-8, 0.0, true},
        {-1.0 - 5e-8, 0.0, true}, {1.0 + 7e-8, 1.0, false}, {1.0 + 1e-6, 1.0, false},
    };
    for (bool polish : {false, true}) {
        for (const auto& row : rows) {
            ComplexArrayMp1 a{};
            a[1] = Complex{-1, 0};
            a[3] = Complex{1, 0};
            Complex x{row.start, 0};
            laguer(a, 2, x, 2.0E-8, polish);
            if (row.unmoved) {
                EXPECT_EQ(x.r, row.start) << row.start << " polish " << polish;
            } else {
                EXPECT_NEAR(x.r, row.want, 1e-15) << row.start << " polish " << polish;
            }
            EXPECT_EQ(x.i, 0.0);
        }
    }
    EXPECT_EQ(host::console_output(), "");
}

// The analysis writes nothing itself: the limit is a status that reaches the one who runs the
// analysis (the capture loop writes laguer_message for it).
TEST_F(Lpc, LaguerGivesUpAfterItsIterationLimitAndSaysSo) {
    ComplexArrayMp1 a{};
    a[1] = Complex{std::numeric_limits<double>::quiet_NaN(), 0};
    a[2] = Complex{0, 0};
    a[3] = Complex{1, 0};
    Complex x{0.5, 0.5};
    EXPECT_FALSE(laguer(a, 2, x, 2.0E-8, false));
    // Each of the two searches of the deflation gives up in turn.
    ComplexArrayMp1 r{};
    EXPECT_EQ(zroots(a, 2, r, false), 2);
    int16_t pauses = 0;
    RealArrayMP d{};
    d[1] = std::numeric_limits<double>::quiet_NaN();
    groots(d, 2, r, &pauses);
    EXPECT_GT(pauses, 0);
    EXPECT_EQ(host::console_output(), "");
    (void)laguer_message;
}

TEST_F(Lpc, TinyImaginaryPartsAreCleared) {
    struct {
        double im;
        bool cleared;
    } rows[] = {{5.0e-16, true}, {-7.9e-16, true}, {1.0e-15, false}, {-2.0e-15, false}};
    for (const auto& row : rows) {
        for (double re : {1.0, -3.0}) {
            ComplexArrayMp1 a{};
            a[1] = Complex{-re, -row.im * std::fabs(re)};  // z - (re + i im |re|)
            a[2] = Complex{1, 0};
            ComplexArrayMp1 r{};
            zroots(a, 1, r, false);
            EXPECT_EQ(r[1].r, re);
            if (row.cleared) {
                EXPECT_EQ(r[1].i, 0.0) << row.im;
            } else {
                EXPECT_NE(r[1].i, 0.0) << row.im;
            }
        }
    }
}

TEST_F(Lpc, ZrootsFindsSortsAndLeavesThePolynomial) {
    // (z - 2)(z + 1)(z - 0.5 - i)(z - 0.5 + i) = z^4 - 2z^3 + 0.25z^2 + 0.75z - 2.5
    ComplexArrayMp1 a{};
    const double c[] = {0, -2.5, 0.75, 0.25, -2.0, 1.0};
    for (int k = 1; k <= 5; ++k) a[k] = Complex{c[k], 0};
    ComplexArrayMp1 r{};
    zroots(a, 4, r, true);
    // The stop test works at the rounding level of single precision, so roots are good to
    // about 1e-7.
    const double tol = 1e-6;
    EXPECT_NEAR(r[1].r, -1.0, tol);
    EXPECT_NEAR(r[2].r, 0.5, tol);
    EXPECT_NEAR(r[3].r, 0.5, tol);
    EXPECT_NEAR(std::fabs(r[2].i), 1.0, tol);
    EXPECT_NEAR(r[2].i, -r[3].i, tol);
    EXPECT_NEAR(r[4].r, 2.0, tol);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(a[k].r, c[k]);
        EXPECT_EQ(a[k].i, 0.0);
    }
}

// z^2 + 1 from the cleared start: i is found first (into roots[2]), then -i. Both real parts
// are 0, and the sort keeps entries of equal real part in their order.
TEST_F(Lpc, ZrootsSortKeepsTheOrderOfEqualRealParts) {
    for (bool polish : {false, true}) {
        ComplexArrayMp1 a{};
        a[1] = Complex{1, 0};
        a[3] = Complex{1, 0};
        ComplexArrayMp1 r{};
        zroots(a, 2, r, polish);
        EXPECT_EQ(r[1].r, 0.0);
        EXPECT_EQ(r[1].i, -1.0);
        EXPECT_EQ(r[2].r, 0.0);
        EXPECT_EQ(r[2].i, 1.0);
    }
}

TEST_F(Lpc, GrootsReportsSquaredModulusAndFoldedAngle) {
    RealArrayMP d{};
    d[1] = 1.0;
    d[2] = -0.5;  // z^2 - z + 0.5: 0.5 +- 0.5i
    ComplexArrayMp1 r{};
    ASSERT_TRUE(groots(d, 2, r));
    for (int k = 1; k <= 2; ++k) {
        EXPECT_DOUBLE_EQ(r[k].r, 0.5);
        EXPECT_DOUBLE_EQ(r[k].i, pi / 4);
    }

    lpc_init();
    d[1] = 0.0;
    d[2] = 1.0;  // z^2 - 1: the root -1 sorts first
    ASSERT_TRUE(groots(d, 2, r));
    EXPECT_DOUBLE_EQ(r[1].r, 1.0);
    EXPECT_DOUBLE_EQ(r[1].i, pi);
    EXPECT_DOUBLE_EQ(r[2].r, 1.0);
    EXPECT_EQ(r[2].i, 0.0);
    EXPECT_DOUBLE_EQ(proots[1].r, -1.0);
    EXPECT_DOUBLE_EQ(proots[2].r, 1.0);

    lpc_init();
    d[1] = 0.0;
    d[2] = -0.25;  // z^2 + 0.25: +-0.5i on the imaginary axis
    ASSERT_TRUE(groots(d, 2, r));
    EXPECT_EQ(proots[1].r, 0.0);
    EXPECT_DOUBLE_EQ(r[1].r, 0.25);
    EXPECT_DOUBLE_EQ(r[1].i, pi / 2);
    EXPECT_DOUBLE_EQ(r[2].i, pi / 2);

    lpc_init();
    d[2] = 0.0;  // z^2: a double root at the origin has angle 0
    ASSERT_TRUE(groots(d, 2, r));
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(r[k].r, 0.0);
        EXPECT_EQ(r[k].i, 0.0);
    }
}

TEST_F(Lpc, GrootsStartsFromThePreviousRoots) {
    // Poles at radius 0.95 and angles 0.3 and 1.2, and the previous search's roots kept.
    RealArrayMP d{};
    const double r1 = 0.95, w1 = 0.3, w2 = 1.2;
    const double p1 = 2 * r1 * std::cos(w1), p2 = 2 * r1 * std::cos(w2), q = r1 * r1;
    // (z^2 - p1 z + q)(z^2 - p2 z + q) = z^4 - (p1+p2) z^3 + (2q + p1 p2) z^2 - q(p1+p2) z + q^2
    d[1] = p1 + p2;
    d[2] = -(2 * q + p1 * p2);
    d[3] = q * (p1 + p2);
    d[4] = -q * q;
    ComplexArrayMp1 r{};
    ASSERT_TRUE(groots(d, 4, r));
    const double tol = 1e-6;
    double angles[5];
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(r[k].r, q, tol);
        angles[k] = r[k].i;
    }
    // Sorted by real part: the pair at 1.2 (0.34 on the real axis) before the pair at 0.3 (0.91).
    EXPECT_NEAR(angles[1], w2, tol);
    EXPECT_NEAR(angles[2], w2, tol);
    EXPECT_NEAR(angles[3], w1, tol);
    EXPECT_NEAR(angles[4], w1, tol);
    for (int k = 2; k <= 4; ++k) EXPECT_LE(proots[k - 1].r, proots[k].r);

    // The same model again: the search starts at its own answer and stays there.
    ComplexArrayMp1 again{};
    const Complex before[] = {proots[1], proots[2], proots[3], proots[4]};
    ASSERT_TRUE(groots(d, 4, again));
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(proots[k].r, before[k - 1].r, 1e-12);
        EXPECT_NEAR(proots[k].i, before[k - 1].i, 1e-12);
    }
    EXPECT_EQ(host::console_output(), "");
}

TEST_F(Lpc, SearchWithoutDirectionKeepsThePreviousRoots) {
    // z^4 + 0.5 from the cleared start 0: value non-zero, first and second derivative zero,
    // so Laguerre's step is 4 / 0.
    RealArrayMP d{};
    d[4] = -0.5;
    ComplexArrayMp1 r{};
    for (Complex& c : r) c = Complex{42, 42};
    EXPECT_FALSE(groots(d, 4, r));
    for (int k = 1; k <= mp1; ++k) {
        EXPECT_EQ(proots[k].r, 0.0);
        EXPECT_EQ(proots[k].i, 0.0);
    }
    EXPECT_EQ(r[1].r, 42.0);
    EXPECT_EQ(host::console_output(), "");

    // A failing search started from other guesses gives them back untouched.
    const Complex guesses[] = {{0.3, 0.2}, {-0.2, 0.1}, {0.1, -0.3}, {0.0, 0.0}};
    for (int k = 1; k <= 4; ++k) proots[k] = guesses[k - 1];
    EXPECT_FALSE(groots(d, 4, r));
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(proots[k].r, guesses[k - 1].r) << k;
        EXPECT_EQ(proots[k].i, guesses[k - 1].i) << k;
    }

    // From other starting guesses the same polynomial is solved: its roots lie at odd
    // multiples of pi/4 on the circle of radius 0.5^(1/4).
    proots[1] = Complex{0.1, 0.1};
    proots[2] = Complex{0.2, -0.1};
    proots[3] = Complex{-0.1, 0.3};
    proots[4] = Complex{-0.2, -0.2};
    ASSERT_TRUE(groots(d, 4, r));
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(r[k].r, std::sqrt(0.5), 1e-6);
        const double a = r[k].i;
        EXPECT_TRUE(std::fabs(a - pi / 4) < 1e-6 || std::fabs(a - 3 * pi / 4) < 1e-6) << a;
    }
}

TEST_F(Lpc, EvlmemValues) {
    RealArrayMP d{};
    d[1] = 0.5;
    EXPECT_NEAR(evlmem(0.25, d, 1, 2.0), 0.8 * 2.0, 1e-15);
    EXPECT_EQ(evlmem(0.0, d, 1, 2.0), 0.0);  // sin 0 leaves the imaginary sum at exactly 0
    EXPECT_EQ(evlmem(0.3, d, 0, 2.0), 0.0);  // no coefficients: same

    // 1 + z^-2 at a quarter of the rate: the real sum cancels to exactly 0 while the imaginary
    // one keeps the rounding of cos(pi/2). Either sum at zero gives 0.
    RealArrayMP c{};
    c[2] = -1.0;
    EXPECT_EQ(evlmem(0.25, c, 2, 1.0), 0.0);

    d[1] = 1.2;
    d[2] = -0.7;
    d[3] = 0.1;
    for (double f : {0.05, 0.13, 0.31, 0.42}) {
        const double v = evlmem(f, d, 3, 1.5);
        EXPECT_NEAR(evlmem(-f, d, 3, 1.5), v, 1e-12 * v);
        EXPECT_NEAR(evlmem(f + 1.0, d, 3, 1.5), v, 1e-12 * v);
        EXPECT_NEAR(evlmem(f, d, 3, 3.0), 2.0 * v, 1e-12 * v);
    }
}

TEST_F(Lpc, EvlmemPeaksAtAPoleNearTheCircle) {
    const double w = 0.9, rad = 0.99;
    RealArrayMP d{};
    d[1] = 2 * rad * std::cos(w);
    d[2] = -rad * rad;
    const double peak = evlmem(w / (2 * pi), d, 2, 1.0);
    for (double off : {-0.05, -0.01, 0.01, 0.05}) {
        EXPECT_GT(peak, 10.0 * evlmem((w + off * 2 * pi) / (2 * pi), d, 2, 1.0)) << off;
    }
}

}  // namespace
