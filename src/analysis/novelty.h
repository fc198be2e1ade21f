// The novelty spectrum of the pitch analysis: a short-time magnitude spectrum of the newest
// samples of each block, and what it holds above the spectrum of a few blocks before (its
// settings and its reset are declared with the estimate, in pitch.h).
#pragma once
#include <cstdint>

#include "analysis/pitch.h"

// The newest cpitch_spectrum of x[0 .. n-1] into the history (silence when x is null or n is
// shorter), and the novelty against the spectrum pitch_novlag blocks before into est.novelty,
// novelty_bins and novelty_hz (left as they are when pitch_novlag is off).
void novelty_block(const int16_t* x, int n, double rate, tpitch& est);

// The newest block's spectrum that novelty_block measured (bins of est.novelty_hz, compressed
// by pitch_novcomp); null when it measured none.
const float* novelty_spectrum();
