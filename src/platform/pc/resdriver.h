// The card's resident driver: answers the DOS multiplex interrupt (INT 2Fh) with
//   AX = BC02h: AH = 4Dh, DX:BX = the far address of its 35-byte state table, CX = 35
//   AX = BC04h: AH = 4Dh, BX = the card's DMA channel, CX = its IRQ line
// and passes every other call on to whoever had the interrupt before. The state table lives in
// low memory below any heap the program can have, filled at install from the card's registers.
#pragma once
#include <cstdint>

namespace pc {

constexpr uint16_t resdriver_table_seg = 0x0060;  // linear 0x600, where resident programs sit
constexpr uint16_t resdriver_table_ofs = 0x0000;
constexpr uint16_t resdriver_table_len = 35;

// Installs the driver for a card on `dma` and `irq` (install the card first: the table starts
// from its registers).
void resdriver_install(uint16_t dma, uint16_t irq);
void resdriver_remove();

}  // namespace pc
