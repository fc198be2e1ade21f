// The two calls of the card's resident driver through the multiplex interrupt.
#pragma once
#include <cstdint>

#include "capture/cardregs.h"
#include "platform/pc/memory.h"

extern pc::far<tstat> pstate;      // the driver's live table; null until getstate succeeds
extern pc::far<tstat> psavestate;  // private copy made at start-up
extern uint16_t statlen;
extern uint16_t dmach;
extern uint16_t irqn;

void getstate(uint16_t& statlen, pc::far<tstat>& pstat);
void getdmachan(uint16_t& dma, uint16_t& irq);
