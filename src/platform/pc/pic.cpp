#include "platform/pc/pic.h"

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/diag.h"

namespace pc {

namespace {

struct controller {
    uint8_t imr = 0;
    uint8_t irr = 0;
    uint8_t isr = 0;
    bool read_isr = false;  // OCW3 selects what the command port reads
    int eois = 0;
    uint8_t vector_base = 0;  // ICW2: the vector of line 0
    // The initialisation word the data port takes next (2 to 4), 0 outside initialisation;
    // whether ICW1 announced a third (cascade) and a fourth word.
    int next_icw = 0;
    bool icw3_due = false;
    bool icw4_due = false;
};

controller pics[2];

// Masks are left out on purpose: the flag says that asking is worthwhile, not that a line can be
// delivered. A mask write therefore needs no update here.
void note_requests() { pic_any_request = (pics[0].irr | pics[1].irr) != 0; }

// Operation and initialisation words on the command port.
constexpr uint8_t word_kind = 0x18;  // with the value below, tells OCW3 from OCW2 and ICW1
constexpr uint8_t word_ocw3 = 0x08;
constexpr uint8_t ocw3_read_select = 0x02;  // bit 0 then picks in-service (1) or request (0)
constexpr uint8_t ocw3_read_isr = 0x01;
constexpr uint8_t ocw2_command = 0xE0;
constexpr uint8_t icw1_marker = 0x10;  // bit 4 on the command port: ICW1
constexpr uint8_t icw1_icw4_needed = 0x01;
constexpr uint8_t icw1_single = 0x02;     // no cascade, so no ICW3
constexpr uint8_t icw1_undecoded = 0xEC;  // call address interval, level triggering, 8080 vectors
constexpr uint8_t icw2_vector_bits = 0xF8;
constexpr uint8_t icw4_8086 = 0x01;  // the only mode emulated: 8086, normal end of interrupt

// The data port during initialisation: ICW2, then ICW3 and ICW4 where ICW1 announced them. None
// of them touches the mask, which OCW1 (a data-port write outside initialisation) sets.
void initialisation_word(controller& c, uint16_t port, uint8_t v) {
    switch (c.next_icw) {
        case 2:
            c.vector_base = v & icw2_vector_bits;
            break;
        case 3:
            break;  // which lines cascade: the first controller's line 2, always
        case 4:
            if (v != icw4_8086) diag_undecoded_write("pic", port, v);
            break;
    }
    if (c.next_icw == 2 && c.icw3_due) {
        c.next_icw = 3;
    } else if (c.next_icw < 4 && c.icw4_due) {
        c.next_icw = 4;
    } else {
        c.next_icw = 0;
    }
}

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
    controller& c = pics[port >= pic2_command ? 1 : 0];
    // The odd port of a pair is the mask register, the even one the command port.
    if (port & 1) return c.imr;
    return c.read_isr ? c.isr : c.irr;
}

void pic_write(void*, uint16_t port, uint8_t v) {
    controller& c = pics[port >= pic2_command ? 1 : 0];
    if (port & 1) {
        if (c.next_icw != 0) {
            initialisation_word(c, port, v);
        } else {
            c.imr = v;
        }
        return;
    }
    if (v & icw1_marker) {
        // Initialisation begins: the data port takes the next words; reads show requests.
        c.next_icw = 2;
        c.icw3_due = (v & icw1_single) == 0;
        c.icw4_due = (v & icw1_icw4_needed) != 0;
        c.read_isr = false;
        if (v & icw1_undecoded) diag_undecoded_write("pic", port, v);
        return;
    }
    if ((v & word_kind) == word_ocw3) {
        if (v & ocw3_read_select) c.read_isr = (v & ocw3_read_isr) != 0;
        return;
    }
    if ((v & ocw2_command) == pic_eoi) {
        ++c.eois;
        for (int l = 0; l < 8; ++l)
            if (c.isr & (1u << l)) {
                c.isr &= static_cast<uint8_t>(~(1u << l));
                break;
            }
        return;
    }
    if ((v & ocw2_command) == pic_specific_eoi) {
        ++c.eois;
        c.isr &= static_cast<uint8_t>(~(1u << (v & 7)));
        return;
    }
    // Priority rotation and special mask mode are not emulated.
    diag_undecoded_write("pic", port, v);
}

}  // namespace

bool pic_any_request = false;

void pic_reset() {
    pics[0] = controller{};
    pics[1] = controller{};
    pics[0].imr = pic1_poweron_mask;
    pics[1].imr = pic2_poweron_mask;
    pics[0].vector_base = pic1_vector_base;
    pics[1].vector_base = pic2_vector_base;
    note_requests();
    port_device d{&pic_read, &pic_write, nullptr};
    bus_claim(pic1_command, pic1_data, d);
    bus_claim(pic2_command, pic2_data, d);
    clock_set_interrupts(&pic_any_request, &pic_deliver_requested);
}

void pic_raise(int line) {
    if (line < 0 || line > 15) return;
    pics[line / 8].irr |= static_cast<uint8_t>(1u << (line % 8));
    note_requests();
}

void pic_lower(int line) {
    if (line < 0 || line > 15) return;
    pics[line / 8].irr &= static_cast<uint8_t>(~(1u << (line % 8)));
    note_requests();
}

bool pic_deliver_requested() {
    if (!iflag()) return false;
    const int s = slave_pending();
    const uint8_t master_requests =
        static_cast<uint8_t>((pics[0].irr | (s >= 0 ? 1u << pic_cascade_line : 0)) & ~pics[0].imr);
    const int m = pending_line(pics[0], master_requests);
    if (m < 0) return false;
    uint8_t vector;
    if (m == pic_cascade_line && s >= 0) {
        pics[0].isr |= static_cast<uint8_t>(1u << pic_cascade_line);
        pics[1].isr |= static_cast<uint8_t>(1u << s);
        pics[1].irr &= static_cast<uint8_t>(~(1u << s));
        vector = static_cast<uint8_t>(pics[1].vector_base + s);
    } else {
        pics[0].isr |= static_cast<uint8_t>(1u << m);
        pics[0].irr &= static_cast<uint8_t>(~(1u << m));
        vector = static_cast<uint8_t>(pics[0].vector_base + m);
    }
    note_requests();
    deliver_hardware_interrupt(vector);
    return true;
}

uint8_t pic_mask(int c) { return pics[c & 1].imr; }
uint8_t pic_request(int c) { return pics[c & 1].irr; }
uint8_t pic_in_service(int c) { return pics[c & 1].isr; }
int pic_eoi_count(int c) { return pics[c & 1].eois; }

}  // namespace pc
