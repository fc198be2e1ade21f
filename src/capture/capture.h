// The card's sample clock and block counter, its interrupt handler, and start and stop.
#pragma once
#include <cstdint>

constexpr int32_t master_rate = 1193180;
extern uint16_t irqofs;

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
