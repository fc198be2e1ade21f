#include "notes/notetable.h"

#include <cmath>
#include <cstring>

const tnotetable npairs = {
    {},
    {"C", 16.35, 0.0, 0, 0, false},
    {"C#", 17.32, 0.0, 0, 0, false},
    {"D", 18.35, 0.0, 0, 0, false},
    {"D#", 19.45, 0.0, 0, 0, false},
    {"E", 20.6, 0.0, 0, 0, false},
    {"F", 21.83, 0.0, 0, 0, false},
    {"F#", 23.12, 0.0, 0, 0, false},
    {"G", 24.5, 0.0, 0, 0, false},
    {"G#", 25.96, 0.0, 0, 0, false},
    {"A", 27.5, 0.0, 0, 0, false},
    {"A#", 29.14, 0.0, 0, 0, false},
    {"B", 30.87, 0.0, 0, 0, false},
};

const double lown = 16.35;
const double hign = 30.87;

// Ratio of the midpoint between C0 and C#0 to C#0: the catch range of every note ends this
// factor below the next note up. Set again by middef_init; the initial value lets code that
// runs before start-up snap notes too.
double cctwo24 = (npairs[1].nfreq + npairs[2].nfreq) / (2.0 * npairs[2].nfreq);

void middef_init() { cctwo24 = (npairs[1].nfreq + npairs[2].nfreq) / (2.0 * npairs[2].nfreq); }

std::string notename(int16_t nn) { return std::string(npairs[nn % 12 + 1].nname) + std::to_string(nn / 12 - 1); }

double notefreq(int16_t nn) { return std::ldexp(npairs[nn % 12 + 1].nfreq, nn / 12 - 1); }

namespace {

// Name and octave cut to three characters, without allocating: this runs once per note of
// every analysed block.
void setname(char (&dst)[4], const char* name, int octave) {
    char digits[12];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + octave % 10);
        octave /= 10;
    } while (octave > 0 && nd < 12);
    int k = 0;
    for (const char* p = name; *p != '\0' && k < 3; ++p) dst[k++] = *p;
    while (nd > 0 && k < 3) dst[k++] = digits[--nd];
    dst[k] = '\0';
}

}  // namespace

void correctnote(tnpairs& arg, tnpairs& correct) {
    const double lowbound = arg.nfreq * cctwo24;
    if (!(lowbound >= lown)) {  // also a frequency that cannot be compared
        std::memcpy(arg.nname, "LOW", 4);
        return;
    }
    int octave = 0;
    double octave2 = 1.0;
    double hinote = hign;
    while (lowbound > hinote) {
        hinote = 2.0 * hinote;
        octave = octave + 1;
        octave2 = 2.0 * octave2;
    }
    int note = 1;
    while (note < 12 && octave2 * npairs[note].nfreq < lowbound) note = note + 1;
    setname(arg.nname, npairs[note].nname, octave);
    arg.MIDIn = static_cast<uint8_t>(12 * octave + note + 11);
    correct = arg;
    correct.nfreq = octave2 * npairs[note].nfreq;
}
