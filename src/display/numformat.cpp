/*
 * Formats reals and Booleans as text for the menus. Both number formatters let snprintf make the
 * digits, adjust them, and pad on the left through one helper, which never shortens text that is
 * already too wide.
 */
#include "display/numformat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// The library writes at most this many decimals in exponent form and at least one.
constexpr int cmaxexpdecimals = 17;

std::string rightalign(std::string s, int width) {
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
    return s;
}

}  // namespace

std::string fmt_exp(double x, int width) {
    const char* sign = std::signbit(x) && x != 0.0 ? "-" : " ";
    if (std::isnan(x)) return rightalign(" NAN", width);
    if (std::isinf(x)) return rightalign(std::string(sign) + "INF", width);

    // Sign, digit, point, "E", exponent sign and four exponent digits take 9 places. Width 23
    // gives 14 decimals; width 30 would give 21, is held to 17, and the 26 characters get 4 blanks
    // in front.
    int decimals = width - 9;
    if (decimals < 1) decimals = 1;
    if (decimals > cmaxexpdecimals) decimals = cmaxexpdecimals;

    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", decimals, std::fabs(x));
    const std::string printed(buf);
    const size_t e = printed.find('E');
    // snprintf writes a short exponent such as "E+00", so it is read back and written again with
    // four digits.
    const int exponent = std::atoi(printed.c_str() + e + 1);
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
    std::string out(sign);
    out.append(printed, 0, e);
    out.append(tail);
    return rightalign(std::move(out), width);
}

std::string fmt_fixed(double x, int width, int decimals) {
    if (decimals < 0) decimals = 0;
    double shown = x;
    if (std::isfinite(x)) {
        // Rounding comes before printing because printf takes an exact half to the even digit: 2.5
        // with no decimals would print as 2, not 3.
        const double scale = std::pow(10.0, decimals);
        const double scaled = x * scale;
        // Beyond 2^53 every double is already a whole number of the last decimal.
        if (std::fabs(scaled) < 9007199254740992.0) shown = std::round(scaled) / scale;
        // -0.004 with 2 decimals rounds to -0.0, which compares equal to 0.0 and is replaced by
        // the positive zero.
        if (shown == 0.0) shown = 0.0;  // no "-0"
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, shown);
    return rightalign(buf, width);
}

std::string fmt_bool(bool b) { return b ? "TRUE" : "FALSE"; }
