/*
 * Answers two multiplex calls from state kept here and chains the rest to the displaced handler.
 * Install zeroes the table in emulated memory and seeds four fields from card registers before
 * hooking the interrupt, so the table is filled by the time the handler can hand out its address.
 * The channel, line and displaced handler are file-wide, so one installation is active at a time.
 */
#include "platform/pc/resdriver.h"

#include <string>

#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/cpu.h"
#include "platform/pc/diag.h"
#include "platform/pc/memory.h"

namespace pc {

namespace {

constexpr uint8_t multiplex = 0x2F;
constexpr uint8_t answer = 0x4D;  // "M"

// Offsets of the fields the driver keeps in step with the card.
constexpr uint32_t f_intrctlr = 15;
constexpr uint32_t f_audiofilt = 14;
constexpr uint32_t f_crosschannel = 18;
constexpr uint32_t f_samplecnt = 22;

uint16_t drv_dma = card_default_dma;
uint16_t drv_irq = card_default_irq;
soft_handler previous = nullptr;
bool installed = false;

void multiplex_handler(registers& r) {
    if (r.ax == 0xBC02) {
        // Only AH changes: 0xBC02 comes back as 0x4D02, with AL kept.
        r.ax = static_cast<uint16_t>((answer << 8) | (r.ax & 0xFF));
        r.bx = resdriver_table_ofs;
        r.dx = resdriver_table_seg;
        r.cx = resdriver_table_len;
        return;
    }
    if (r.ax == 0xBC04) {
        r.ax = static_cast<uint16_t>((answer << 8) | (r.ax & 0xFF));
        r.bx = drv_dma;
        r.cx = drv_irq;
        return;
    }
    if (previous) previous(r);
}

}  // namespace

void resdriver_install(uint16_t dma, uint16_t irq) {
    // Without this, a second install would save multiplex_handler as its own predecessor, and an
    // unanswered call would recurse without end.
    if (installed) resdriver_remove();
    drv_dma = dma;
    drv_irq = irq;
    const uint32_t table = linear(resdriver_table_seg, resdriver_table_ofs);
    for (uint32_t i = 0; i < resdriver_table_len; ++i) pokeb(table + i, 0);
    pokeb(table + f_audiofilt, bus_read(card_port_filter));
    pokeb(table + f_intrctlr, bus_read(card_port_intctl));
    pokeb(table + f_crosschannel, bus_read(card_port_channel));
    pokew(table + f_samplecnt, bus_read(card_port_timer1));
    previous = hook_intr(multiplex, &multiplex_handler);
    installed = true;
    if (dma > 3) {
        // The program programs the first controller's channels only.
        diag_warning("the card is set to DMA channel " + std::to_string(dma) +
                     ", which the program does not program (channels 1 to 3 only): capture will "
                     "receive no samples");
    }
}

void resdriver_remove() {
    // A repeated remove must not hook the null left in previous.
    if (!installed) return;
    hook_intr(multiplex, previous);
    previous = nullptr;
    installed = false;
}

}  // namespace pc
