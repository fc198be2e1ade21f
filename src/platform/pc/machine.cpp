/*
 * Resets the core parts in sequence; pic_reset claims ports on the bus, so it comes after
 * bus_reset.
 */
#include "platform/pc/machine.h"

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/pic.h"

namespace pc {

void machine_reset(uint16_t heap_base, uint32_t heap_bytes) {
    clock_reset();
    memory_reset();
    bus_reset();
    cpu_reset();
    pic_reset();
    exitchain_reset();
    heap_init(heap_base, heap_bytes);
}

}  // namespace pc
