// The CPU's interrupt flag, the interrupt vector table, software interrupts and register records.
#pragma once
#include <cstdint>

#include "platform/pc/memory.h"

namespace pc {

void cli();        // clears the interrupt flag
void sti();        // sets it; an instruction boundary (pending interrupts are delivered)
bool iflag();      // current state of the flag
void cpu_reset();  // flag set, vector table filled with the default handlers, code table cleared

// Code in the emulated machine: a host procedure registered under a far address, so that it can
// be stored in the vector table and called through it.
using code_proc = void (*)();
farptr code_address(code_proc proc);  // registers proc (once) and returns its far address
code_proc code_at(farptr addr);       // the procedure at a far address, or nullptr

// The vector table at 0000:0000: 256 far pointers.
farptr getvect(uint8_t vector);
void setvect(uint8_t vector, farptr addr);

// Register record of a software interrupt call.
struct registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
};

// A software interrupt handler; it may change the registers. Resident programs hook a vector by
// registering a handler; the previous one is returned so they can chain to it.
using soft_handler = void (*)(registers& r);
soft_handler hook_intr(uint8_t vector, soft_handler h);
void unhook_intr(uint8_t vector);  // back to "no handler": the call returns with registers unchanged

// INT n with a register record (the run-time library's Intr).
void intr(uint8_t vector, registers& r);

// Delivers one hardware interrupt through the vector table, as the CPU does: flag cleared during
// the handler, restored on return. Used by the interrupt controller.
void deliver_hardware_interrupt(uint8_t vector);

}  // namespace pc
