// The note table of the lowest octave and snapping to the tempered scale.
#pragma once
#include <cstdint>
#include <string>

#include "notes/notetypes.h"

typedef tnpairs tnotetable[13];  // 1 .. 12
extern const tnotetable npairs;
extern const double lown;
extern const double hign;
extern double cctwo24;

void middef_init();  // module start-up: the snapping factor
std::string notename(int16_t nn);
double notefreq(int16_t nn);
void correctnote(tnpairs& arg, tnpairs& correct);
