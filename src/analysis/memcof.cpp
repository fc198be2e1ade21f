/*
 * Fits the model one order at a time: the correlation of the forward errors in w1 with the
 * backward errors in w2 gives the next coefficient, and wprev carries the last order's
 * coefficients over.
 */
#include "analysis/memcof.h"

#include <cmath>

bool memcofc(data& x, const int16_t& n, const int16_t& m, double& pm, RealArrayMP& d, data& w1, data& w2, data& wprev) {
    w1[1] = x[1];
    w2[n - 1] = x[n];
    double p = x[1] * x[1];
    p = x[n] * x[n] + p;
    for (int j = 2; j <= n - 1; ++j) {
        w1[j] = x[j];
        w2[j - 1] = x[j];
        p = x[j] * x[j] + p;
    }
    pm = p / n;
    if (!std::isfinite(pm)) return false;
    for (int k = 1; k <= m; ++k) {
        double nsum = 0.0;
        double dsum = 0.0;
        for (int j = 1; j <= n - k; ++j) {
            nsum = nsum + w1[j] * w2[j];
            dsum = dsum + (w1[j] * w1[j] + w2[j] * w2[j]);
        }
        // An empty or vanishing prediction error leaves this order's coefficient undefined.
        if (dsum == 0.0 || !std::isfinite(dsum) || !std::isfinite(nsum)) return false;
        d[k] = (2.0 * nsum) / dsum;
        pm = (1.0 - d[k] * d[k]) * pm;
        // Reads wprev only below k, where earlier passes filled it, so its contents on entry don't
        // matter.
        for (int i = 1; i <= k - 1; ++i) d[i] = wprev[i] - d[k] * wprev[k - i];
        if (k == m) return true;
        for (int i = 1; i <= k; ++i) wprev[i] = d[i];
        // Must ascend: w2[j] needs w1[j + 1] and w2[j + 1] as the last order left them.
        for (int j = 1; j <= n - k - 1; ++j) {
            w1[j] = w1[j] - wprev[k] * w2[j];
            w2[j] = w2[j + 1] - wprev[k] * w1[j + 1];
        }
    }
    // Reached only when m is below 1, with d untouched.
    return true;
}
