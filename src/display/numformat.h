// Numbers as the menus write them: the run-time library's Write conventions for reals and
// Booleans (integers go out through the console in plain decimal).
#pragma once
#include <string>

// Exponent form in a field of `width`: a blank (or "-"), one digit, the point, width - 9 decimals,
// "E", the exponent's sign and four digits; " 1.000E+0000" for 1.0 in 12. Right-aligned in the
// field when the widest form the library writes is still narrower.
std::string fmt_exp(double x, int width);

// Fixed-point form: `decimals` digits after the point (none and no point for 0), rounded half
// away from zero, right-aligned in a field of `width` (wider when the number needs it).
std::string fmt_fixed(double x, int width, int decimals);

// "TRUE" or "FALSE".
std::string fmt_bool(bool b);
