// The I/O port bus: 8-bit port reads and writes dispatched to the devices that decode them.
#pragma once
#include <cstdint>
#include <vector>

namespace pc {

struct port_device {
    uint8_t (*read)(void* self, uint16_t port) = nullptr;
    void (*write)(void* self, uint16_t port, uint8_t value) = nullptr;
    void* self = nullptr;
    // An access to the device takes no time: it is no instruction boundary, so whether the
    // program talks to it does not move the program against the other devices. For a device
    // added beside the machine the program's timing belongs to (a MIDI interface), whose use
    // must leave that timing as it is.
    bool untimed = false;
};

// Claims ports first..last (inclusive) for a device. A later claim of the same port replaces an
// earlier one. An unclaimed port reads 0xFF and ignores writes.
void bus_claim(uint16_t first, uint16_t last, port_device dev);
void bus_release(uint16_t first, uint16_t last);
void bus_reset();  // releases every port and clears the trace

// Port access from the program. Each access is an instruction boundary (see clock.h): time
// advances and pending interrupts are delivered before the access itself; an access to an
// untimed device is not one.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

// Port access that is not an instruction boundary and is not traced (devices talking to devices,
// tests peeking at registers).
uint8_t bus_read(uint16_t port);
void bus_write(uint16_t port, uint8_t value);

struct bus_event {
    char dir;  // 'i' read, 'o' write
    uint16_t port;
    uint8_t value;
    friend bool operator==(const bus_event& a, const bus_event& b) {
        return a.dir == b.dir && a.port == b.port && a.value == b.value;
    }
};
void bus_trace(bool on);
const std::vector<bus_event>& bus_trace_log();
void bus_trace_clear();
// Only the writes of the trace, for tests that assert write sequences.
std::vector<bus_event> bus_trace_writes();

}  // namespace pc
