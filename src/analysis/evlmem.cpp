#include <cmath>

#include "analysis/lpc.h"

double evlmem(double fdt, RealArrayMP& d, int16_t m, double pm) {
    constexpr double twopi = 6.283185307179586;
    const double theta = twopi * fdt;
    const double wpr = std::cos(theta);
    const double wpi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    double sumr = 1.0;
    double sumi = 0.0;
    for (int i = 1; i <= m; ++i) {
        const double wtemp = wr;
        wr = wr * wpr - wi * wpi;
        wi = wi * wpr + wtemp * wpi;
        sumr = sumr - d[i] * wr;
        sumi = sumi - d[i] * wi;
    }
    // Either sum exactly zero gives the frequency no strength at all (velocity 0), not just
    // the half of the denominator that is left: such a note never passes the threshold.
    if (sumr == 0.0 || sumi == 0.0) return 0.0;
    return pm / (sumr * sumr + sumi * sumi);
}
