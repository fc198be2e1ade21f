/*
 * Holds the analysis settings, block results and work buffers, all zero until other code sets
 * them, and fills the window and resets the carried state.
 */
#include <cmath>
#include <numbers>

#include "analysis/frame.h"
#include "capture/capture.h"

double rate_error = 0.0;
double inv_2pi = 0.0;
double rel_to_real = 0.0;
int16_t npoles = 0;
double gain = 0.0;
int16_t midi_threshold = 0;
data wind = {};

tnotearray detected_notes = {};
tnotearray corrected_notes = {};
int16_t nfreqs = 0;
double flat = 0.0;

data mbuf = {};
data tm1 = {};
data tm2 = {};
data tmm = {};
double pm = 0.0;
RealArrayMP cof = {};
ComplexArrayMp1 roots = {};
double rfreq[maxnotes + 1] = {};

void setwindow() {
    const int16_t h = nbuf / 2;
    // With nbuf = 256 this peaks at 2 for i = 128 and reaches 0 at i = 256.
    for (int i = 1; i <= nbuf; ++i) wind[i] = 1.0 + std::cos(2.0 * std::numbers::pi * (i - h) / nbuf);
}

void resetanalysis() {
    for (auto& r : roots) r = Complex{0.0, 0.0};
    flat = 1.0;
}
