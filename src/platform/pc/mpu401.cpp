#include "platform/pc/mpu401.h"

#include <deque>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/diag.h"

namespace pc {

namespace {

constexpr uint8_t status_unused = 0x3F;
// A system exclusive message longer than this is not a message but a stream that lost its end.
constexpr std::size_t sysex_limit = 65536;

struct mpu_state {
    uint16_t base = mpu401_default_base;
    bool uart = false;
    std::deque<uint8_t> out;  // bytes for the program to read
    uint8_t data_latch = 0xFF;

    uint8_t running = 0;  // channel status in force, 0 for none
    std::vector<uint8_t> msg;
    std::size_t need = 0;  // data bytes the message under way still needs
    bool in_sysex = false;
};

mpu_state mpu;
midi_sink sink;
bool installed = false;

void deliver(const uint8_t* m, std::size_t n) {
    if (sink) sink(m, n);
}

// Data bytes that follow a status byte.
std::size_t data_bytes(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        case 0xF0:
            break;
        default:
            return 2;
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 1;
        case 0xF2:
            return 2;
        default:
            return 0;
    }
}

void midi_byte(mpu_state& m, uint8_t b) {
    if (b >= 0xF8) {  // real time: alone, and nothing under way is disturbed
        deliver(&b, 1);
        return;
    }
    if (m.in_sysex) {
        if (b < 0x80) {
            if (m.msg.size() < sysex_limit) {
                m.msg.push_back(b);
            } else {
                m.in_sysex = false;
                m.msg.clear();
                diag_trace("mpu401: system exclusive message too long, dropped");
            }
            return;
        }
        if (b == 0xF7) {
            m.msg.push_back(b);
            deliver(m.msg.data(), m.msg.size());
            m.msg.clear();
            m.in_sysex = false;
            return;
        }
        m.in_sysex = false;  // cut short by another status: dropped, the new status handled below
        m.msg.clear();
    }
    if (b >= 0x80) {
        m.msg.clear();
        if (b == 0xF0) {
            m.running = 0;
            m.in_sysex = true;
            m.msg.push_back(b);
            return;
        }
        if (b == 0xF4 || b == 0xF5 || b == 0xF7) {  // undefined, or an end with no beginning
            m.running = 0;
            m.need = 0;
            return;
        }
        m.running = b < 0xF0 ? b : 0;  // system common cancels running status
        m.need = data_bytes(b);
        m.msg.push_back(b);
        if (m.need == 0) {
            deliver(m.msg.data(), m.msg.size());
            m.msg.clear();
        }
        return;
    }
    if (m.msg.empty()) {
        if (m.running == 0) return;  // data with no status
        m.msg.push_back(m.running);
        m.need = data_bytes(m.running);
    }
    m.msg.push_back(b);
    if (--m.need > 0) return;
    deliver(m.msg.data(), m.msg.size());
    m.msg.clear();
}

void reset(mpu_state& m) {
    const uint16_t base = m.base;
    m = mpu_state{};
    m.base = base;
}

void command(mpu_state& m, uint8_t c) {
    if (c == mpu401_cmd_reset) {
        reset(m);
        m.out.push_back(mpu401_ack);
        return;
    }
    if (m.uart) return;
    if (c == mpu401_cmd_uart) {
        m.uart = true;
    } else {
        diag_trace("mpu401: command not carried out (no intelligent mode), acknowledged");
    }
    m.out.push_back(mpu401_ack);
}

uint8_t port_read(void*, uint16_t port) {
    mpu_state& m = mpu;
    if (port == m.base) {
        if (!m.out.empty()) {
            m.data_latch = m.out.front();
            m.out.pop_front();
        }
        return m.data_latch;
    }
    // Always ready for a byte (DRR clear); DSR clear while a byte waits.
    return static_cast<uint8_t>(status_unused | (m.out.empty() ? mpu401_status_dsr : 0));
}

void port_write(void*, uint16_t port, uint8_t v) {
    mpu_state& m = mpu;
    if (port != m.base) {
        command(m, v);
        return;
    }
    if (m.uart) {
        midi_byte(m, v);
    } else {
        diag_undecoded_write("mpu401", port, v);
    }
}

}  // namespace

void mpu401_install(uint16_t base) {
    if (installed) mpu401_remove();
    mpu = mpu_state{};
    mpu.base = base;
    // The interface stands beside the designed machine: the program's bytes to it take no time,
    // so the recording is the same with the live port as without it.
    bus_claim(base, static_cast<uint16_t>(base + 1), port_device{&port_read, &port_write, &mpu, true});
    installed = true;
}

void mpu401_remove() {
    if (!installed) return;
    bus_release(mpu.base, static_cast<uint16_t>(mpu.base + 1));
    mpu = mpu_state{};
    installed = false;
}

void mpu401_set_sink(midi_sink s) { sink = std::move(s); }

}  // namespace pc
