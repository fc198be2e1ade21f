// The DMA ring (inside one 64 KiB page) and the 8237 programming.
#pragma once
#include <cstdint>

#include "capture/cardregs.h"
#include "platform/pc/memory.h"

struct dmad {
    uint16_t pr, ba, bc, rw, wr, wm, mode, clr;
};
typedef dmad tdmatable[8];
extern const tdmatable cdmatable;

extern pc::farptr pdma;

bool getdmabuf(uint16_t size, pc::farptr& pdmab);
void setupdma(pc::far<tstat> pstat, uint16_t datsize, pc::farptr pdat, uint16_t dmachan);
void killdma(uint16_t dmachan);
