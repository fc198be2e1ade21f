// The card's sample clock and block counter, its interrupt handler, and start and stop.
#pragma once
#include <cstdint>

#include "platform/pc/exitchain.h"
#include "platform/pc/memory.h"

// The card's timer clock in Hz, as the program knows it (the emulated card's own figure is
// pc::card_timer_clock; the program reaches the card only through its ports).
constexpr int32_t master_rate = 1193180;

// ---- the ring's layout and the card's clock (settings; defaults set by the driver) ----
extern int32_t samplerate;  // nominal sample rate, Hz
extern int16_t filteri;     // entry of the anti-aliasing filter table
extern int16_t nbytes;      // bytes per sample
extern int16_t npts;        // samples in the DMA ring
extern int16_t ndiv;        // blocks in the ring; divides npts
extern int16_t nbuf;        // samples per block: npts div ndiv

// ---- block handshake with the interrupt handler ----
// The handler runs only at instruction boundaries of the emulated machine (calls into the
// platform), so plain variables are seen consistently. It writes bidx, lcount and clipped;
// outside it lcount is touched only with interrupts held off, through the procedures below.
extern uint16_t irqofs;
extern int16_t bidx;         // sample index of the newest completed block
extern int16_t bidxr;        // the loop's copy: the last block it took
extern int32_t lcount;       // blocks completed since the file was started
extern int32_t mcount;       // the loop's snapshot of lcount: the MIDI time of the pass
extern bool clipped;         // the card's clip bit at the latest interrupt
extern pc::farptr pdmaxfer;  // where the block last taken is read from

// nbuf from ndiv, and no block pending: the first block the card completes moves bidx to 0.
void resetblocks();
// The counters and the clip mark back to their start, before the card runs.
void resetcounts();
// lcount and mcount back to 0 while the card runs: a new file starts at time 0.
void restartcounts();
// mcount := lcount, with interrupts held off.
void snapcount();
int32_t readlcount();
void setlcount(int32_t v);
// Every block the handler had completed at the latest snapcount since resetcounts, whatever
// restarted or set back the counter meanwhile.
int64_t blocks_completed();
// True when the handler has completed a block since the last one taken; it is then taken:
// bidxr follows bidx and pdmaxfer points at it. Blocks completed in between are skipped.
bool takeblock();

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
// The rate the sample clock really runs at for the current settings: the master clock over the
// whole count setrate programs for nbytes x samplerate.
double clockrate();
void setbufcnt(uint16_t bufcnt);
void irq_mask_enable();
void itransfer();
void start_capture();  // ends the program with its message when the ring cannot be placed
void pause_capture();
void resume_capture();
void stopall();
