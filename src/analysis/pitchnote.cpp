/*
 * Rounds a voiced estimate to a table note in local copies, so the outputs change only on success.
 */
#include "analysis/pitchnote.h"

#include <cmath>
#include <cstring>

#include "notes/notetable.h"

bool pitch_snap(const tpitch& est, tnpairs& detected, tnpairs& corrected, double& cents) {
    if (!est.voiced || !(est.f0 > 0.0)) return false;
    tnpairs d{};
    tnpairs c{};
    d.nfreq = est.f0;
    correctnote(d, c);
    if (std::strcmp(d.nname, "LOW") == 0 || d.MIDIn > 127) return false;
    detected = d;
    corrected = c;
    // 446 Hz against 440 gives about +23.5.
    cents = 1200.0 * std::log2(est.f0 / c.nfreq);
    return true;
}
