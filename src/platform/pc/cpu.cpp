/*
 * Keeps the CPU's interrupt state: one flag, a vector table in emulated memory and a host-side
 * array of software handlers. A hardware interrupt reads a far address from the table and maps it
 * back to a host procedure through the code table. Software interrupts skip the vector table and
 * call the array's handler directly.
 */
#include "platform/pc/cpu.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"

namespace pc {

namespace {

bool interrupt_flag = true;
std::vector<code_proc> code_table;
std::array<soft_handler, 256> soft{};

// Procedures live in a segment of their own, four bytes apart, well above conventional memory.
constexpr uint16_t code_segment = 0xF100;

// What the BIOS leaves on a hardware line nobody hooked: acknowledge the controllers.
template <int line>
void default_irq() {
    if (line >= 8) outb(0xA0, 0x20);
    outb(0x20, 0x20);
}

template <int... lines>
void install_defaults(std::integer_sequence<int, lines...>) {
    ((setvect(static_cast<uint8_t>(lines < 8 ? 0x08 + lines : 0x70 + lines - 8), code_address(&default_irq<lines>))),
     ...);
}

}  // namespace

void cli() { interrupt_flag = false; }

void sti() {
    interrupt_flag = true;
    // Inside a handler the clock is delivering, its busy flag makes this boundary return at once.
    boundary();
}

bool iflag() { return interrupt_flag; }

farptr code_address(code_proc proc) {
    // A known procedure keeps its address; index 2 gives offset 8.
    for (size_t i = 0; i < code_table.size(); ++i)
        if (code_table[i] == proc) return farptr{static_cast<uint16_t>(i * 4), code_segment};
    code_table.push_back(proc);
    return farptr{static_cast<uint16_t>((code_table.size() - 1) * 4), code_segment};
}

code_proc code_at(farptr addr) {
    if (addr.seg != code_segment || addr.ofs % 4 != 0) return nullptr;
    const size_t i = addr.ofs / 4;
    return i < code_table.size() ? code_table[i] : nullptr;
}

farptr getvect(uint8_t vector) {
    const uint32_t at = static_cast<uint32_t>(vector) * 4;
    return farptr{peekw(at), peekw(at + 2)};
}

void setvect(uint8_t vector, farptr addr) {
    const uint32_t at = static_cast<uint32_t>(vector) * 4;
    pokew(at, addr.ofs);
    pokew(at + 2, addr.seg);
}

void cpu_reset() {
    interrupt_flag = true;
    code_table.clear();
    soft.fill(nullptr);
    for (int v = 0; v < 256; ++v) setvect(static_cast<uint8_t>(v), farptr{});
    // Must follow the loop above, which would blank these sixteen vectors again.
    install_defaults(std::make_integer_sequence<int, 16>{});
}

soft_handler hook_intr(uint8_t vector, soft_handler h) {
    soft_handler old = soft[vector];
    soft[vector] = h;
    return old;
}

void unhook_intr(uint8_t vector) { soft[vector] = nullptr; }

void intr(uint8_t vector, registers& r) {
    boundary();
    if (soft[vector]) soft[vector](r);
}

void deliver_hardware_interrupt(uint8_t vector) {
    const bool saved = interrupt_flag;
    interrupt_flag = false;
    // A vector that names no registered procedure is skipped.
    if (code_proc p = code_at(getvect(vector))) p();
    interrupt_flag = saved;  // the return from the interrupt restores the flags
}

}  // namespace pc
