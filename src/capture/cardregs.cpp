#include "capture/cardregs.h"

// Cut-off frequencies of the card's anti-aliasing filter and the codes that select them.
const tfpairs cfiltval[maxfilt + 1] = {
    {0, 0x00},  // unused
    {17897, 0x01}, {15000, 0x02}, {11900, 0x09}, {8900, 0x11}, {5965, 0x19}, {2980, 0x04},
};
