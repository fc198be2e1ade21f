#include "platform/pc/bus.h"

#include <array>

#include "platform/pc/clock.h"

namespace pc {

namespace {
// Constant-initialised, so that a program starting leaves its 1.5 MiB of untouched zero pages
// alone (the mixer utility, which never uses the bus, included); a reset clears only the
// ports claimed since the last one.
constinit std::array<port_device, 0x10000> ports{};
struct port_range {
    uint16_t first, last;
};
std::vector<port_range> claimed;
bool tracing = false;
std::vector<bus_event> trace;
// An interrupt the access itself made deliverable (an unmasking write, say) is taken right
// after the instruction, as the CPU does.
void after_access() { deliver_interrupts(); }

}  // namespace

void bus_claim(uint16_t first, uint16_t last, port_device dev) {
    for (uint32_t p = first; p <= last; ++p) ports[p] = dev;
    if (first <= last) claimed.push_back({first, last});
    clock_touch();
}

void bus_release(uint16_t first, uint16_t last) {
    for (uint32_t p = first; p <= last; ++p) ports[p] = port_device{};
    clock_touch();
}

void bus_reset() {
    for (const port_range& r : claimed)
        for (uint32_t p = r.first; p <= r.last; ++p) ports[p] = port_device{};
    claimed.clear();
    clock_touch();
    trace.clear();
    tracing = false;
}

uint8_t bus_read(uint16_t port) {
    const port_device& d = ports[port];
    return d.read ? d.read(d.self, port) : 0xFF;
}

void bus_write(uint16_t port, uint8_t value) {
    const port_device& d = ports[port];
    if (d.write) d.write(d.self, port, value);
    clock_touch();
}

uint8_t inb(uint16_t port) {
    if (!ports[port].untimed) boundary();
    const uint8_t v = bus_read(port);
    if (tracing) trace.push_back({'i', port, v});
    after_access();
    return v;
}

void outb(uint16_t port, uint8_t value) {
    if (!ports[port].untimed) boundary();
    if (tracing) trace.push_back({'o', port, value});
    bus_write(port, value);
    after_access();
}

void bus_trace(bool on) { tracing = on; }
const std::vector<bus_event>& bus_trace_log() { return trace; }
void bus_trace_clear() { trace.clear(); }

std::vector<bus_event> bus_trace_writes() {
    std::vector<bus_event> w;
    for (const auto& e : trace)
        if (e.dir == 'o') w.push_back(e);
    return w;
}

}  // namespace pc
