/*
 * Pins the exact text that fmt_exp, fmt_fixed and fmt_bool return, so a changed blank, sign or
 * exponent digit fails. The two number formats run as tables, one parameterized test a row, so a
 * bad row fails by itself and the others still run. The calls take their whole input as arguments,
 * which leaves the order of the rows free.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "display/numformat.h"

namespace {

struct expcase {
    double x;
    int width;
    const char* text;
};

class ExponentForm : public ::testing::TestWithParam<expcase> {};

TEST_P(ExponentForm, Writes) {
    const expcase& c = GetParam();
    EXPECT_EQ(fmt_exp(c.x, c.width), c.text);
}

// The sign column, first digit, point and six-character exponent take 9 places, so width 12 leaves
// 3 decimals and width 23 leaves 14. Rounding can move the exponent: 9.9996 becomes 10.000 at 3
// decimals and is written 1.000E+0001, while 9.9994 stays 9.999E+0000.
INSTANTIATE_TEST_SUITE_P(
    Table, ExponentForm,
    ::testing::Values(expcase{1.0, 23, " 1.00000000000000E+0000"}, expcase{1.0, 12, " 1.000E+0000"},
                      expcase{0.001, 23, " 1.00000000000000E-0003"}, expcase{15.0, 12, " 1.500E+0001"},
                      expcase{-2.5, 12, "-2.500E+0000"}, expcase{0.0, 12, " 0.000E+0000"},
                      expcase{-0.0, 12, " 0.000E+0000"}, expcase{1000000.0, 12, " 1.000E+0006"},
                      expcase{1e-6, 23, " 1.00000000000000E-0006"}, expcase{1e300, 12, " 1.000E+0300"},
                      expcase{9.9996, 12, " 1.000E+0001"}, expcase{9.9994, 12, " 9.999E+0000"},
                      expcase{0.2, 12, " 2.000E-0001"}, expcase{1.0 / 3.0, 23, " 3.33333333333333E-0001"},
                      // Narrow fields keep one decimal; wide ones stop at the digits a double has
                      // and are right-aligned.
                      expcase{1.0, 6, " 1.0E+0000"}, expcase{1.0, 10, " 1.0E+0000"},
                      expcase{-1.0, 28, "  -1.00000000000000000E+0000"}));

struct fixedcase {
    double x;
    int width, decimals;
    const char* text;
};

class FixedForm : public ::testing::TestWithParam<fixedcase> {};

TEST_P(FixedForm, Writes) {
    const fixedcase& c = GetParam();
    EXPECT_EQ(fmt_fixed(c.x, c.width, c.decimals), c.text);
}

// Halves go away from zero: 12.5 gives 13, -2.5 gives -3 and 0.125 gives 0.13, ties that a double
// holds exactly. A value that rounds to zero, such as -0.3, loses its minus sign.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedForm,
    ::testing::Values(fixedcase{8372.018090560, 10, 2, "   8372.02"}, fixedcase{146.832383959, 10, 2, "    146.83"},
                      fixedcase{8.175798916, 10, 2, "      8.18"}, fixedcase{12543.853951416, 10, 2, "  12543.85"},
                      fixedcase{15.0, 5, 0, "   15"}, fixedcase{40.0, 5, 0, "   40"}, fixedcase{12.5, 5, 0, "   13"},
                      fixedcase{0.4, 5, 0, "    0"}, fixedcase{127.0, 5, 0, "  127"}, fixedcase{-0.3, 5, 0, "    0"},
                      fixedcase{-2.5, 5, 0, "   -3"}, fixedcase{0.125, 10, 2, "      0.13"},
                      fixedcase{123456.789, 5, 0, "123457"}));  // a wider number widens the field

TEST(Booleans, AreWrittenInCapitals) {
    EXPECT_EQ(fmt_bool(true), "TRUE");
    EXPECT_EQ(fmt_bool(false), "FALSE");
}

}  // namespace
