// The two 8237 DMA controllers of the PC and their page registers.
//   first controller (8-bit channels 0-3): ports 0x00-0x0F
//   second controller (16-bit channels 4-7): ports 0xC0-0xDE (even; A0 is not decoded)
//   page registers: 0x87 0x83 0x81 0x82 (channels 0-3), 0x8F 0x8B 0x89 0x8A (channels 4-7)
// Programmed through the ports only. A device asks for one transfer at a time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

// The mode register's byte (first controller port 0x0B, second 0xD6): channel in bits 0-1,
// transfer type, auto-initialisation, address direction and transfer mode. A card capturing into
// a ring writes single | autoinit | write | channel (0x54 + channel).
constexpr uint8_t dma_mode_channel = 0x03;
constexpr uint8_t dma_mode_transfer = 0x0C;  // the transfer type's bits:
constexpr uint8_t dma_mode_verify = 0x00;    //   addresses and count move, nothing stored
constexpr uint8_t dma_mode_write = 0x04;     //   device to memory
constexpr uint8_t dma_mode_read = 0x08;      //   memory to device
constexpr uint8_t dma_mode_autoinit = 0x10;  // base registers reloaded at terminal count
constexpr uint8_t dma_mode_decrement = 0x20;
constexpr uint8_t dma_mode_select = 0xC0;  // demand 0x00, single 0x40, block 0x80, cascade 0xC0
constexpr uint8_t dma_mode_single = 0x40;

// Claims the ports; every channel masked, as the BIOS leaves the channels nobody uses.
void dma_install();
void dma_remove();

// One device-to-memory transfer of `value` on `channel` (a DREQ/DACK cycle). True when the
// controller took it: the controller is enabled and the channel unmasked and programmed for a
// write transfer (or verify, which moves address and count but stores nothing). On the 16-bit
// channels a transfer is one word: two requests, low byte first, make one count.
bool dma_transfer_byte(int channel, uint8_t value);

// `n` such transfers in a row, as a device delivering a run of bytes requests them one after
// another: the same memory, addresses, counts, terminal-count bits and masks as `n` calls of
// dma_transfer_byte. Returns how many the controller took; it stops taking at the first it
// refuses (a channel that masked itself at terminal count refuses the rest).
size_t dma_transfer_bytes(int channel, const uint8_t* values, size_t n);

// Bit k of entry c: controller c's channel k would take a request now, as its command, mask
// and mode say. Kept by the controllers whenever one of those changes.
extern uint8_t dma_ready_channels[2];
// Whether a request on `channel` would be taken now (devices that plan ahead use it, at every
// boundary, hence inline).
inline bool dma_ready(int channel) {
    const unsigned u = static_cast<unsigned>(channel);
    return u < 8 && (dma_ready_channels[u / 4] >> (u % 4) & 1u);
}

}  // namespace pc
