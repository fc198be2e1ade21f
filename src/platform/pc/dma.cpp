#include "platform/pc/dma.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/memory.h"

namespace pc {

uint8_t dma_ready_channels[2] = {};

namespace {

struct channel {
    uint16_t base_addr = 0, base_count = 0;
    uint16_t cur_addr = 0, cur_count = 0;
    uint8_t mode = 0;
    bool high_byte = false;  // 16-bit channels: the next byte is the word's high half
};

struct controller {
    channel ch[4];
    uint8_t mask = 0x0F;
    uint8_t command = 0;
    uint8_t status = 0;  // bits 0-3: terminal count reached; bits 4-7: requests
    uint8_t request = 0;
    bool flipflop = false;  // false: the next address/count byte is the low one
    uint8_t temp = 0;
};

controller ctl[2];
uint8_t pages[16];  // ports 0x80-0x8F

constexpr uint8_t page_port[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
constexpr uint8_t command_disable = 0x04;

// The registers behind each controller's sixteen ports (after the first eight, which are the
// channels' address and count).
constexpr int reg_status = 8;  // read; write: command
constexpr int reg_command = 8;
constexpr int reg_request = 9;
constexpr int reg_single_mask = 10;
constexpr int reg_mode = 11;
constexpr int reg_clear_flipflop = 12;
constexpr int reg_temp = 13;  // read; write: master clear
constexpr int reg_master_clear = 13;
constexpr int reg_clear_mask = 14;
constexpr int reg_all_mask = 15;   // read and write
constexpr uint8_t set_bit = 0x04;  // request and single-mask writes: set (1) or clear the bit

// A request or single-mask write: bits 0-1 name the channel, set_bit sets or clears its bit.
void setchannelbit(uint8_t& bits, uint8_t v) {
    const auto bit = static_cast<uint8_t>(1u << (v & 3));
    bits = static_cast<uint8_t>((v & set_bit) ? (bits | bit) : (bits & ~bit));
}

// Whether each channel takes a request follows the command, the mask and the channels' modes;
// it is asked far more often than they change, so it is worked out again whenever one does.
void refresh(controller& c) {
    uint8_t r = 0;
    if (!(c.command & command_disable)) {
        for (int k = 0; k < 4; ++k) {
            const uint8_t t = c.ch[k].mode & dma_mode_transfer;
            if (!(c.mask & (1u << k)) && (t == dma_mode_write || t == dma_mode_verify))
                r = static_cast<uint8_t>(r | (1u << k));
        }
    }
    dma_ready_channels[&c - ctl] = r;
}

void master_clear(controller& c) {
    c.mask = 0x0F;
    c.command = 0;
    c.status = 0;
    c.request = 0;
    c.flipflop = false;
    c.temp = 0;
    refresh(c);
}

uint8_t access_word(controller& c, uint16_t& w) {
    const uint8_t v = static_cast<uint8_t>(c.flipflop ? w >> 8 : w & 0xFF);
    c.flipflop = !c.flipflop;
    return v;
}

// A byte written goes into the same half of the base and the current register at once; the
// other half of each keeps what it held.
void store_word(controller& c, uint16_t& base, uint16_t& current, uint8_t v) {
    for (uint16_t* w : {&base, &current}) {
        if (c.flipflop) {
            *w = static_cast<uint16_t>((*w & 0x00FF) | (v << 8));
        } else {
            *w = static_cast<uint16_t>((*w & 0xFF00) | v);
        }
    }
    c.flipflop = !c.flipflop;
}

uint8_t reg_read(controller& c, int reg) {
    if (reg < 8) {
        channel& h = c.ch[reg / 2];
        return access_word(c, (reg & 1) ? h.cur_count : h.cur_addr);
    }
    switch (reg) {
        case reg_status: {  // terminal-count bits clear on read
            const uint8_t s = c.status;
            c.status &= 0xF0;
            return s;
        }
        case reg_temp:
            return c.temp;
        case reg_all_mask:
            return static_cast<uint8_t>(0xF0 | c.mask);
        default:
            return 0xFF;
    }
}

void reg_write(controller& c, int reg, uint8_t v) {
    if (reg < 8) {
        channel& h = c.ch[reg / 2];
        if (reg & 1) {
            store_word(c, h.base_count, h.cur_count, v);
        } else {
            store_word(c, h.base_addr, h.cur_addr, v);
        }
        h.high_byte = false;
        return;
    }
    switch (reg) {
        case reg_command:
            c.command = v;
            break;
        case reg_request:
            setchannelbit(c.request, v);
            break;
        case reg_single_mask:
            setchannelbit(c.mask, v);
            break;
        case reg_mode:
            c.ch[v & dma_mode_channel].mode = v;
            break;
        case reg_clear_flipflop:
            c.flipflop = false;
            break;
        case reg_master_clear:
            master_clear(c);
            break;
        case reg_clear_mask:
            c.mask = 0;
            break;
        case reg_all_mask:
            c.mask = static_cast<uint8_t>(v & 0x0F);
            break;
        default:
            break;
    }
    refresh(c);
}

// A device's transfers that lag behind (see catch_up) are done before the registers they move
// are read or written.
uint8_t first_read(void*, uint16_t port) {
    catch_up();
    return reg_read(ctl[0], port & 0x0F);
}
void first_write(void*, uint16_t port, uint8_t v) {
    catch_up();
    reg_write(ctl[0], port & 0x0F, v);
}
uint8_t second_read(void*, uint16_t port) {
    catch_up();
    return reg_read(ctl[1], ((port - 0xC0) >> 1) & 0x0F);
}
void second_write(void*, uint16_t port, uint8_t v) {
    catch_up();
    reg_write(ctl[1], ((port - 0xC0) >> 1) & 0x0F, v);
}
uint8_t page_read(void*, uint16_t port) { return pages[port & 0x0F]; }
void page_write(void*, uint16_t port, uint8_t v) {
    catch_up();
    pages[port & 0x0F] = v;
}

// The controller enabled, the channel unmasked and programmed for a write or a verify. Asked
// for every sample run and, through dma_ready, at every boundary: kept inline.
[[gnu::always_inline]] inline bool ready(int n) { return dma_ready(n); }

// A channel reaching its terminal count: the status bit set, then an auto-initialising channel
// starts over from its base registers and any other is masked.
void terminal_count(controller& c, int k) {
    channel& h = c.ch[k];
    c.status = static_cast<uint8_t>(c.status | (1u << k));
    if (h.mode & dma_mode_autoinit) {
        h.cur_addr = h.base_addr;
        h.cur_count = h.base_count;
    } else {
        c.mask = static_cast<uint8_t>(c.mask | (1u << k));
        refresh(c);
    }
}

// Address and count move after each transfer; the count runs from its programmed value down
// through 0 to 0xFFFF, which is the terminal count.
void step(controller& c, int k) {
    channel& h = c.ch[k];
    h.cur_addr = static_cast<uint16_t>(h.mode & dma_mode_decrement ? h.cur_addr - 1 : h.cur_addr + 1);
    const bool terminal = h.cur_count == 0;
    h.cur_count = static_cast<uint16_t>(h.cur_count - 1);
    if (terminal) terminal_count(c, k);
}

// `run` transfers of an 8-bit channel at once, none of them past its terminal count: the
// address moves by `run` inside its page and the count by `run`, and the last of them may be
// the terminal count, handled as step() handles it.
void step_run(controller& c, int k, uint32_t run) {
    channel& h = c.ch[k];
    h.cur_addr = static_cast<uint16_t>(h.mode & dma_mode_decrement ? h.cur_addr - run : h.cur_addr + run);
    const bool terminal = run == static_cast<uint32_t>(h.cur_count) + 1;
    h.cur_count = static_cast<uint16_t>(h.cur_count - run);
    if (terminal) terminal_count(c, k);
}

}  // namespace

void dma_install() {
    master_clear(ctl[0]);
    master_clear(ctl[1]);
    for (auto& c : ctl) {
        for (auto& h : c.ch) h = channel{};
        refresh(c);
    }
    for (auto& p : pages) p = 0;
    bus_claim(0x00, 0x0F, port_device{&first_read, &first_write, nullptr});
    bus_claim(0xC0, 0xDF, port_device{&second_read, &second_write, nullptr});
    bus_claim(0x80, 0x8F, port_device{&page_read, &page_write, nullptr});
}

void dma_remove() {
    bus_release(0x00, 0x0F);
    bus_release(0xC0, 0xDF);
    bus_release(0x80, 0x8F);
}

bool dma_transfer_byte(int n, uint8_t value) {
    if (!ready(n)) return false;
    controller& c = ctl[n / 4];
    const int k = n % 4;
    channel& h = c.ch[k];
    const bool store = (h.mode & dma_mode_transfer) == dma_mode_write;
    const uint32_t page = pages[page_port[n] & 0x0F];
    if (n < 4) {
        if (store) device_memory()[((page << 16) | h.cur_addr) & (memory_size - 1)] = value;
        step(c, k);
        return true;
    }
    // Word channels address words: the page's low bit is not used and the address is doubled.
    const uint32_t lin = ((page & 0xFE) << 16) | (static_cast<uint32_t>(h.cur_addr) << 1);
    if (store) device_memory()[(lin + (h.high_byte ? 1 : 0)) & (memory_size - 1)] = value;
    h.high_byte = !h.high_byte;
    if (!h.high_byte) step(c, k);
    return true;
}

namespace {

// Any run on any channel, as byte-by-byte transfers would go.
[[gnu::noinline]] size_t transfer_run(int n, const uint8_t* values, size_t count) {
    if (!ready(n)) return 0;
    if (n >= 4) {
        // Word channels are not on the capture path's hot side; byte by byte keeps their
        // half-word bookkeeping in one place.
        size_t taken = 0;
        while (taken < count && dma_transfer_byte(n, values[taken])) ++taken;
        return taken;
    }
    controller& c = ctl[n / 4];
    const int k = n % 4;
    channel& h = c.ch[k];
    const uint32_t page = pages[page_port[n] & 0x0F];
    // A page is 64 KiB and lies whole inside the address space, so a run that does not wrap
    // the 16-bit address is one contiguous stretch of memory.
    uint8_t* const page_base = device_memory() + ((page << 16) & (memory_size - 1));
    size_t taken = 0;
    while (taken < count && ready(n)) {
        const bool store = (h.mode & dma_mode_transfer) == dma_mode_write;
        const bool down = h.mode & dma_mode_decrement;
        // Up to the terminal count and up to the address' wrap, whichever comes first.
        const uint32_t to_wrap = down ? h.cur_addr + 1u : 0x10000u - h.cur_addr;
        const uint32_t run = static_cast<uint32_t>(
            std::min<size_t>(count - taken, std::min<uint32_t>(static_cast<uint32_t>(h.cur_count) + 1, to_wrap)));
        if (store) {
            if (down) {
                for (uint32_t i = 0; i < run; ++i) page_base[h.cur_addr - i] = values[taken + i];
            } else {
                std::memcpy(page_base + h.cur_addr, values + taken, run);
            }
        }
        step_run(c, k, run);
        taken += run;
    }
    return taken;
}

}  // namespace

size_t dma_transfer_bytes(int n, const uint8_t* values, size_t count) {
    // The card's usual run: on the first controller, written upwards, short of the terminal
    // count and of the address' wrap, so one copy and nothing else.
    const unsigned u = static_cast<unsigned>(n);
    if (u < 4) {
        controller& c = ctl[0];
        channel& h = c.ch[u];
        if ((dma_ready_channels[0] >> u & 1u) &&
            (h.mode & (dma_mode_transfer | dma_mode_decrement)) == dma_mode_write && count <= h.cur_count &&
            count <= 0x10000u - h.cur_addr) {
            const uint32_t page = pages[page_port[u] & 0x0F];
            std::memcpy(device_memory() + ((page << 16) & (memory_size - 1)) + h.cur_addr, values, count);
            h.cur_addr = static_cast<uint16_t>(h.cur_addr + count);
            h.cur_count = static_cast<uint16_t>(h.cur_count - count);
            return count;
        }
    }
    return transfer_run(n, values, count);
}

}  // namespace pc
