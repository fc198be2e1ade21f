#include "analysis/novelty.h"

#include <algorithm>
#include <cstdint>

#include "analysis/kernels.h"

int pitch_novlag = 3;
int pitch_novcomp = 1;

namespace {

// The bins of the last cspechist blocks' spectra, the newest compared with the one
// pitch_novlag blocks before.
constexpr int cspechist = 8;
float spechist[cspechist][cspecbins];
int spechead = 0;
int specheld = 0;
float novelty[cspecbins];
const float silent[cspecbins] = {};  // the spectrum before the first: nothing
const float* measured = nullptr;     // the newest spectrum, when one was measured of samples

}  // namespace

// The newest spectrum into the history (silence when x is null), and the novelty against the
// one pitch_novlag blocks before, the older one's bins widened by one either way (a vibrato's
// or a slide's move is no new sound; the end bins have one neighbour).
void novelty_block(const int16_t* x, int n, double rate, tpitch& est) {
    measured = nullptr;
    if (pitch_novlag <= 0 || pitch_novlag >= cspechist) return;
    float* cur = spechist[spechead];
    if (x && n >= cspecn) {
        kernels().magnitudes(x + (n - cspecn), pitch_novcomp, cur);
        measured = cur;
    } else {
        for (int k = 0; k < cspecbins; ++k) cur[k] = 0.0f;
    }
    const float* old = specheld >= pitch_novlag ? spechist[(spechead - pitch_novlag + cspechist) % cspechist] : silent;
    spechead = (spechead + 1) % cspechist;
    specheld = std::min(specheld + 1, cspechist);
    constexpr int clast = cspecbins - 1;
    novelty[0] = std::max(0.0f, cur[0] - std::max(old[0], old[1]));
    for (int k = 1; k < clast; ++k)
        novelty[k] = std::max(0.0f, cur[k] - std::max(std::max(old[k], old[k - 1]), old[k + 1]));
    novelty[clast] = std::max(0.0f, cur[clast] - std::max(old[clast], old[clast - 1]));
    est.novelty = novelty;
    est.novelty_bins = cspecbins;
    est.novelty_hz = rate / cspecn;
}

const float* novelty_spectrum() { return measured; }

void pitch_novelty_reset() {
    measured = nullptr;
    spechead = 0;
    specheld = 0;
}
