#include "analysis/pitchnote.h"

#include <cmath>
#include <cstring>

#include "midi/notetable.h"

bool pitch_snap(const tpitch& est, tnpairs& detected, tnpairs& corrected, double& cents) {
    if (!est.voiced || !(est.f0 > 0.0)) return false;
    tnpairs d{};
    tnpairs c{};
    d.nfreq = est.f0;
    correctnote(d, c);
    if (std::strcmp(d.nname, "LOW") == 0 || d.MIDIn > 127) return false;
    detected = d;
    corrected = c;
    cents = 1200.0 * std::log2(est.f0 / c.nfreq);
    return true;
}

tsegin pitch_segin(const tpitch& est) {
    tsegin in{false, 0.0, est.level_db};
    tnpairs d, c;
    double cents = 0.0;
    if (pitch_snap(est, d, c, cents)) {
        in.voiced = true;
        in.pitch = d.MIDIn + cents / 100.0;
    }
    return in;
}
