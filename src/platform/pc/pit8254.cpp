/*
 * Decodes the programming interface of a three-counter timer and leaves the passage of time to its
 * owner. A control word sets a counter's access, mode and number format, count writes then load
 * it, and reads return a latched or current value. The owner is told when a count is loaded or
 * dropped and is asked for the current count when one is needed.
 */
#include "platform/pc/pit8254.h"

#include <algorithm>

#include "platform/pc/diag.h"

namespace pc {

namespace {

// Each nibble is one decimal digit, so 0x1234 becomes 1234.
uint32_t from_bcd(uint16_t v) {
    return (v & 0xF) + ((v >> 4) & 0xF) * 10 + ((v >> 8) & 0xF) * 100 + ((v >> 12) & 0xF) * 1000;
}

}  // namespace

void pit8254::reset() {
    for (counter& t : c_) t = counter{};
}

void pit8254::write(uint16_t offset, uint8_t value) {
    if (offset == port_control) {
        control(value);
    } else if (offset < port_control) {
        write_count(offset, value);
    }
}

uint8_t pit8254::read(uint16_t offset) {
    if (offset < port_control) return read_count(offset);
    return 0xFF;
}

void pit8254::load(int i, uint16_t value) {
    counter& t = c_[i];
    const bool was = t.loaded;
    // Zero stands for the largest count, one more than the register can express: 65536 in binary,
    // 10000 in BCD.
    if (value == 0) {
        t.n = t.bcd ? 10000 : 65536;
    } else {
        t.n = t.bcd ? std::max<uint32_t>(1, from_bcd(value)) : value;
    }
    t.loaded = true;
    // The owner also learns whether a count was already in force, which is why the flag is saved
    // before being set.
    owner_->count_loaded(i, was);
}

void pit8254::write_count(int i, uint8_t v) {
    counter& t = c_[i];
    switch (t.rw) {
        case 1:
            load(i, v);
            break;
        case 2:
            // The byte written is the high half and the low half is zero: 0x12 loads 0x1200.
            load(i, static_cast<uint16_t>(v << 8));
            break;
        default:
            if (!t.write_high) {
                // The first byte of a two-byte count changes nothing yet, except in mode 0,
                // where it stops the count until the second byte arrives.
                t.pending_low = v;
                t.write_high = true;
                if (t.mode == 0 && t.loaded) {
                    t.loaded = false;
                    owner_->count_dropped(i);
                }
            } else {
                t.write_high = false;
                load(i, static_cast<uint16_t>(t.pending_low | (v << 8)));
            }
            break;
    }
}

uint8_t pit8254::read_count(int i) {
    counter& t = c_[i];
    // A latched value stays fixed across both byte reads. Without a latch the owner is asked at
    // each read, so the two halves can come from different moments.
    const uint16_t v = t.latched ? t.latch : owner_->count_now(i);
    uint8_t out;
    if (t.rw == 1) {
        out = static_cast<uint8_t>(v & 0xFF);
        t.latched = false;
    } else if (t.rw == 2) {
        out = static_cast<uint8_t>(v >> 8);
        t.latched = false;
    } else {
        out = static_cast<uint8_t>(t.read_high ? v >> 8 : v & 0xFF);
        // In two-byte access the latch is released after the high byte, once both halves have been
        // read.
        if (t.read_high) t.latched = false;
        t.read_high = !t.read_high;
    }
    return out;
}

void pit8254::control(uint8_t v) {
    const int i = (v & ctl_select) >> 6;
    if (i == 3) {
        diag_trace("8254: read-back command not decoded");
        return;
    }
    counter& t = c_[i];
    const uint8_t rw = (v & ctl_access) >> 4;
    if (rw == 0) {
        // A second latch command before the first value has been read is ignored, so the held
        // count is kept.
        if (!t.latched) {
            t.latch = owner_->count_now(i);
            t.latched = true;
            t.read_high = false;
        }
        return;
    }
    t.rw = rw;
    t.mode = (v & ctl_mode) >> 1;
    if (t.mode > 5) t.mode -= 4;  // 6 and 7 are 2 and 3
    t.bcd = v & ctl_bcd;
    // A control word leaves the counter without a count until one is written.
    t.loaded = false;
    // Clearing both byte toggles makes the next two-byte write or read start with the low byte,
    // even if a transfer was half done.
    t.write_high = false;
    t.read_high = false;
    t.latched = false;
    owner_->count_dropped(i);
}

}  // namespace pc
