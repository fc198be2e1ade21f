// Burg (maximum-entropy) estimate of an all-pole model of one block.
#pragma once
#include <cstdint>

#include "analysis/lpctypes.h"

// x[1..n] in, pm the mean-square discrepancy, d[1..m] the prediction coefficients.
// Returns false when the block has no defined model (zero denominator or a non-finite value);
// d and pm are then meaningless.
bool memcofc(data& x, const int16_t& n, const int16_t& m, double& pm, RealArrayMP& d, data& w1, data& w2, data& wprev);
