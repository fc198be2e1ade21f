// DMA channel 1 programmed as the program programs it for the card: a ring of `bytes` bytes at
// the physical address `ring` (on a page boundary), auto-initialised, written by the device, then
// unmasked.
#pragma once
#include <cstdint>

#include "platform/pc/bus.h"

namespace testsupport {

inline void program_dma_ring(uint32_t ring, uint16_t bytes) {
    pc::outb(0x0A, 5);  // mask channel 1
    pc::outb(0x83, static_cast<uint8_t>(ring >> 16));
    pc::outb(0x0C, 0);  // clear the flip-flop
    pc::outb(0x02, 0);
    pc::outb(0x02, 0);
    pc::outb(0x03, static_cast<uint8_t>((bytes - 1) & 0xFF));
    pc::outb(0x03, static_cast<uint8_t>((bytes - 1) >> 8));
    pc::outb(0x0B, 0x55);  // single, auto-initialise, write, channel 1
    pc::outb(0x0A, 1);     // unmask channel 1
}

}  // namespace testsupport
