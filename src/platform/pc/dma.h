// The two 8237 DMA controllers of the PC and their page registers.
//   first controller (8-bit channels 0-3): ports 0x00-0x0F
//   second controller (16-bit channels 4-7): ports 0xC0-0xDE (even; A0 is not decoded)
//   page registers: 0x87 0x83 0x81 0x82 (channels 0-3), 0x8F 0x8B 0x89 0x8A (channels 4-7)
// Programmed through the ports only. A device asks for one transfer at a time.
#pragma once
#include <cstdint>

namespace pc {

// Claims the ports; every channel masked, as the BIOS leaves the channels nobody uses.
void dma_install();
void dma_remove();

// One device-to-memory transfer of `value` on `channel` (a DREQ/DACK cycle). True when the
// controller took it: the controller is enabled and the channel unmasked and programmed for a
// write transfer (or verify, which moves address and count but stores nothing). On the 16-bit
// channels a transfer is one word: two requests, low byte first, make one count.
bool dma_transfer_byte(int channel, uint8_t value);

// Whether a request on `channel` would be taken now (devices that plan ahead use it).
bool dma_ready(int channel);

}  // namespace pc
