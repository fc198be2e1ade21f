// The novelty salience: which note the new energy of a block's spectrum belongs to. The new
// energy (the novelty spectrum, tpitch::novelty) is gathered on a grid of semitones, the most
// of each semitone's bins, and a note's salience is the sum at its first harmonics' places
// (harmonic summation, as in Klapuri's multiple-F0 estimators), with the partials of the note
// already sounding masked, as their beating and slides are no new sound.
#pragma once
#include <cstdint>

// What the salience is taken against: the note sounding, whose partials are masked (-1 for
// none), the performance's tuning in semitones from the tempered scale, and the harmonics
// summed for a note (1 to csal_maxharm).
struct tsaliencectx {
    int masked = -1;
    double tuning = 0.0;
    int harmonics = 5;
};
constexpr int csal_maxharm = 8;
// The notes a salience is given for (MIDI numbers).
constexpr int csal_low = 40;
constexpr int csal_high = 88;

// The strongest note of the voices' range (MIDI 40 to 88; 0 for none: no new energy), how many
// times the strongest other note's salience it is (its octaves, twelfths and neighbours left
// out; 100 when there is none), and its share of all the new energy.
struct tsalience {
    uint8_t note = 0;
    double ratio = 0.0;
    double share = 0.0;
};

// The salience of a novelty spectrum of `bins` bins of `hz` each from 0 Hz (bins beyond 512 are
// not read): the method as it reads, and as the kernel set in use gives it (kernels.h: the
// fast sets keep the semitones' bins while the tuning holds and run in vectors), to the bit
// the same.
void pitch_salience_reference(const float* novelty, int bins, double hz, const tsaliencectx& ctx, tsalience& out);
void pitch_salience(const float* novelty, int bins, double hz, const tsaliencectx& ctx, tsalience& out);
