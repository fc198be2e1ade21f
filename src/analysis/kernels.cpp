#include "analysis/kernels.h"

#include <cctype>
#include <cmath>
#include <string>

#include "platform/host/dos.h"

// Aligned as the fast kernels' vectors are.
alignas(32) float phasefir[csteps][ctaps];
alignas(32) float halffir[chalf];
alignas(32) float hanneven[chalfn];
alignas(32) float hannodd[chalfn];
alignas(32) float twr[chalfn];
alignas(32) float twi[chalfn];
alignas(32) float rotr[cspecbins];
alignas(32) float roti[cspecbins];

namespace {

constexpr double pi = 3.141592653589793;

double sinc(double t) { return t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t); }

void maketables() {
    for (int p = 0; p < csteps; ++p) {
        const double frac = static_cast<double>(p) / csteps;
        double h[ctaps];
        double sum = 0.0;
        for (int k = 0; k < ctaps; ++k) {
            const double t = (k - cdelay) - frac;
            h[k] = sinc(t) * sinc(t / (ctaps / 2.0));  // Lanczos
            sum += h[k];
        }
        for (int k = 0; k < ctaps; ++k) phasefir[p][k] = static_cast<float>(h[k] / sum);
    }
    // Low-pass at 0.22 of the full rate (3.5 kHz at the defaults), Hann-windowed.
    double h[chalf];
    double sum = 0.0;
    for (int k = 0; k < chalf; ++k) {
        const double t = k - (chalf - 1) / 2.0;
        const double hann = 0.5 + 0.5 * std::cos(2.0 * pi * t / (chalf + 1));
        h[k] = 0.44 * sinc(0.44 * t) * hann;
        sum += h[k];
    }
    for (int k = 0; k < chalf; ++k) halffir[k] = static_cast<float>(h[k] / sum);

    for (int p = 0; p < chalfn; ++p) {
        hanneven[p] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (2 * p) / cspecn));
        hannodd[p] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (2 * p + 1) / cspecn));
    }
    for (int len = 2; len <= chalfn; len <<= 1)
        for (int k = 0; k < len / 2; ++k) {
            twr[len / 2 + k] = static_cast<float>(std::cos(2.0 * pi * k / len));
            twi[len / 2 + k] = static_cast<float>(-std::sin(2.0 * pi * k / len));
        }
    for (int k = 0; k < cspecbins; ++k) {
        rotr[k] = static_cast<float>(std::cos(2.0 * pi * k / cspecn));
        roti[k] = static_cast<float>(-std::sin(2.0 * pi * k / cspecn));
    }
}

void prepare() {
    static const bool made = (maketables(), true);
    (void)made;
}

const tkernels* inuse = nullptr;

#ifdef MIRELATH_WIDE_KERNELS
bool runswide() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#endif

const tkernels& fastest() {
#ifdef MIRELATH_WIDE_KERNELS
    if (runswide()) return wide_kernels;
#endif
    return fast_kernels;
}

}  // namespace

const tkernels reference_kernels = {
    "reference",          reference::halve,     reference::difference, reference::finedifference,
    reference::dips,      reference::levelsums, reference::magnitudes, reference::signedrun,
};
const tkernels fast_kernels = {
    "fast", fast::halve, fast::difference, fast::finedifference, fast::dips, fast::levelsums, fast::magnitudes,
    fast::signedrun,
};
#ifdef MIRELATH_WIDE_KERNELS
const tkernels wide_kernels = {
    "wide", wide::halve, wide::difference, wide::finedifference, wide::dips, wide::levelsums, wide::magnitudes,
    wide::signedrun,
};
#endif

float compress(float p, int comp) {
    const float m = std::sqrt(p);
    if (comp == 1) return std::sqrt(m);
    if (comp == 2) return std::log1p(m * 0.01f);
    return m;
}

const tkernels& kernels_named(const char* setting) {
    prepare();
    std::string v = setting ? setting : "";
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == reference_kernels.name ? reference_kernels : fastest();
}

const tkernels& kernels() {
    if (!inuse) inuse = &kernels_named(host::dos_getenv("MIRELATH_KERNELS").c_str());
    return *inuse;
}

int kernel_sets(const tkernels* sets[3]) {
    prepare();
    int n = 0;
    sets[n++] = &reference_kernels;
    sets[n++] = &fast_kernels;
#ifdef MIRELATH_WIDE_KERNELS
    if (runswide()) sets[n++] = &wide_kernels;
#endif
    return n;
}

void kernels_use(const tkernels& k) {
    prepare();
    inuse = &k;
}
