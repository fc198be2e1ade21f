#include "capture/capture.h"
#include "capture/cardregs.h"
#include "capture/carddriver.h"
#include "platform/host/console.h"
#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"

uint16_t irqofs = 0;
const uint16_t ofsets[16] = {0x20,  0x24,  0x28,  0x2C,  0x30,  0x34,  0x38,  0x3C,
                             0x1C0, 0x1C4, 0x1C8, 0x1CC, 0x1D0, 0x1D4, 0x1D8, 0x1DC};
uint16_t A8259 = 0;
uint8_t irqnbit = 0;
uint8_t irqm = 0;

bool getirqofs(uint16_t irqn, uint16_t& irqofs) {
    if (irqn > 15) {
        // Two cascaded controllers serve lines 0 to 15 only; any other line would hook a vector
        // the card never raises, and capture would wait for blocks forever.
        host::con_write("The card's driver reports IRQ ");
        host::con_write(static_cast<long long>(irqn));
        host::con_writeln(", which has no interrupt vector (lines 0 to 15 only): the card cannot be used");
        return false;
    }
    irqofs = ofsets[irqn];
    return true;
}

void irq_mask_enable() {
    irqnbit = 1;
    if (irqn <= 7) {
        irqnbit = static_cast<uint8_t>(1u << irqn);
        A8259 = 0x21;
    } else {
        irqnbit = static_cast<uint8_t>(1u << (irqn - 8));
        A8259 = 0xA1;
    }
    irqm = pc::inb(A8259);
    irqm = static_cast<uint8_t>(irqm & ~irqnbit);
    pc::outb(A8259, irqm);
}

// Entered through the vector with interrupts disabled; it touches only bidx, lcount and clipped.
void itransfer() {
    const uint8_t intstat = pc::inb(ainterrupt_status);
    if (intstat == 0) return;
    pc::outb(ainterrupt_status, 0);
    if (irqn >= 8) pc::outb(0xA0, 0x20);
    pc::outb(0x20, 0x20);
    if ((intstat & mbuf_int_active) != 0) {
        bidx = static_cast<int16_t>(bidx + nbuf);
        if (bidx >= npts) bidx = 0;
        lcount = lcount + 1;
    }
    clipped = (intstat & mclippimg) != 0;
    pc::sti();
}
