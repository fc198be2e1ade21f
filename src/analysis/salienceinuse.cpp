// The salience as the kernel set in use gives it (apart from the kernels themselves, which the
// set's table calls).
#include "analysis/kernels.h"
#include "analysis/salience.h"

void pitch_salience(const float* novelty, int bins, double hz, const tsaliencectx& ctx, tsalience& out) {
    kernels().salience(novelty, bins, hz, ctx, out);
}
