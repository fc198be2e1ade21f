// Power-on of the emulated PC's core: memory cleared, vector table with default handlers,
// interrupt controllers, clock, exit chain and heap. Devices add themselves after this.
#pragma once
#include <cstdint>

#include "platform/pc/heap.h"

namespace pc {

void machine_reset(uint16_t heap_base = default_heap_base, uint32_t heap_bytes = default_heap_size);

}  // namespace pc
