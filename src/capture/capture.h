// The card's sample clock and block counter, its interrupt handler, and start and stop.
#pragma once
#include <cstdint>

#include "platform/pc/exitchain.h"
#include "platform/pc/memory.h"

constexpr int32_t master_rate = 1193180;
extern uint16_t irqofs;

// Byte offsets of the vectors of IRQ lines 0 .. 15 in the vector table at segment 0.
extern const uint16_t ofsets[16];
extern uint16_t A8259;   // mask register of the controller serving irqn
extern uint8_t irqnbit;  // the line's bit in it
extern uint8_t irqm;     // working copy of the mask register
extern pc::farptr oldintvect;
extern pc::farptr newintvect;
extern pc::exit_proc savedexit;

// False (after a message on the console) when the line has no vector: the card is unusable.
bool getirqofs(uint16_t irqn, uint16_t& irqofs);
void setrate(int32_t rate);
void setbufcnt(uint16_t bufcnt);
void irq_mask_enable();
void itransfer();
void start_capture();  // ends the program with its message when the ring cannot be placed
void pause_capture();
void resume_capture();
void stopall();
