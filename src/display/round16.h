// Screen coordinates from reals: the nearest integer, halves away from zero, held to the
// screen's 16-bit range so that wild values (a tuning ratio far from 1, say) simply land off
// the screen.
#pragma once

// Within the range the truncation to an integer is exact, and so is the fraction it leaves, so
// the half is judged on the exact fraction as the library's lround judges it (adding 0.5 first
// would round 0.49999999999999994 up). Inline: the live screen rounds twice a keyboard poll.
inline int round16(double v) {
    if (!(v > -32768.0)) return -32768;  // also NaN
    if (v > 32767.0) return 32767;
    const int i = static_cast<int>(v);
    const double f = v - i;
    if (f >= 0.5) return i + 1;
    if (f <= -0.5) return i - 1;
    return i;
}
