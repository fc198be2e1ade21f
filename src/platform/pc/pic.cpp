#include "platform/pc/pic.h"

#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"

namespace pc {

namespace {

struct controller {
    uint8_t imr = 0;
    uint8_t irr = 0;
    uint8_t isr = 0;
    bool read_isr = false;  // OCW3 selects what the command port reads
    int eois = 0;
};

controller pics[2];

// Highest-priority (lowest-numbered) request that no equal or higher in-service line blocks.
int pending_line(const controller& c, uint8_t requests) {
    for (int l = 0; l < 8; ++l) {
        if (c.isr & (1u << l)) return -1;
        if (requests & (1u << l)) return l;
    }
    return -1;
}

int slave_pending() { return pending_line(pics[1], pics[1].irr & ~pics[1].imr); }

uint8_t pic_read(void*, uint16_t port) {
    controller& c = pics[port >= 0xA0 ? 1 : 0];
    if (port & 1) return c.imr;
    return c.read_isr ? c.isr : c.irr;
}

void pic_write(void*, uint16_t port, uint8_t v) {
    controller& c = pics[port >= 0xA0 ? 1 : 0];
    if (port & 1) {
        c.imr = v;
        return;
    }
    if ((v & 0x18) == 0x08) {  // OCW3
        if (v & 0x02) c.read_isr = (v & 0x01) != 0;
        return;
    }
    if ((v & 0xE0) == 0x20) {  // non-specific end of interrupt
        ++c.eois;
        for (int l = 0; l < 8; ++l)
            if (c.isr & (1u << l)) {
                c.isr &= static_cast<uint8_t>(~(1u << l));
                break;
            }
        return;
    }
    if ((v & 0xE0) == 0x60) {  // specific end of interrupt
        ++c.eois;
        c.isr &= static_cast<uint8_t>(~(1u << (v & 7)));
    }
}

}  // namespace

void pic_reset() {
    pics[0] = controller{};
    pics[1] = controller{};
    pics[0].imr = 0xB8;
    pics[1].imr = 0x8D;
    port_device d{&pic_read, &pic_write, nullptr};
    bus_claim(0x20, 0x21, d);
    bus_claim(0xA0, 0xA1, d);
}

void pic_raise(int line) {
    if (line < 0 || line > 15) return;
    pics[line / 8].irr |= static_cast<uint8_t>(1u << (line % 8));
}

void pic_lower(int line) {
    if (line < 0 || line > 15) return;
    pics[line / 8].irr &= static_cast<uint8_t>(~(1u << (line % 8)));
}

bool pic_deliver_pending() {
    // Called after every port access: the common case, nothing requested, stays cheap.
    if ((pics[0].irr | pics[1].irr) == 0 || !iflag()) return false;
    const int s = slave_pending();
    const uint8_t master_requests =
        static_cast<uint8_t>((pics[0].irr | (s >= 0 ? 0x04 : 0)) & ~pics[0].imr);
    const int m = pending_line(pics[0], master_requests);
    if (m < 0) return false;
    uint8_t vector;
    if (m == 2 && s >= 0) {
        pics[0].isr |= 0x04;
        pics[1].isr |= static_cast<uint8_t>(1u << s);
        pics[1].irr &= static_cast<uint8_t>(~(1u << s));
        vector = static_cast<uint8_t>(0x70 + s);
    } else {
        pics[0].isr |= static_cast<uint8_t>(1u << m);
        pics[0].irr &= static_cast<uint8_t>(~(1u << m));
        vector = static_cast<uint8_t>(0x08 + m);
    }
    deliver_hardware_interrupt(vector);
    return true;
}

uint8_t pic_mask(int c) { return pics[c & 1].imr; }
uint8_t pic_request(int c) { return pics[c & 1].irr; }
uint8_t pic_in_service(int c) { return pics[c & 1].isr; }
int pic_eoi_count(int c) { return pics[c & 1].eois; }

}  // namespace pc
