// The run-time library's heap inside emulated memory: lowest-fit allocation with sizes given on free.
#pragma once
#include <cstdint>

#include "platform/pc/memory.h"

namespace pc {

constexpr uint32_t default_heap_size = 100000;
constexpr uint16_t default_heap_base = 0x2000;  // paragraph where the heap starts (linear 0x20000)

// Places an empty heap of `size` bytes at paragraph `base`. Any earlier heap is forgotten.
void heap_init(uint16_t base = default_heap_base, uint32_t size = default_heap_size);

// Allocates `size` bytes at the lowest free place that fits. Sizes are rounded up to the
// allocator's 8-byte granule. Returns false (and leaves p alone) when no free block is big enough;
// a size of 0 succeeds with a null pointer. The pointer's offset is below 16 (a normalised pointer).
bool getmem(farptr& p, uint32_t size);
template <class T>
bool getmem(far<T>& p, uint32_t size) {
    farptr b;
    if (!getmem(b, size)) return false;
    p = b.template as<T>();
    return true;
}

// Returns `size` bytes at p to the heap, merging with free neighbours.
void freemem(farptr p, uint32_t size);
template <class T>
void freemem(far<T> p, uint32_t size) {
    freemem(p.template as<uint8_t>(), size);
}

uint32_t maxavail();  // size of the largest free block
uint32_t memavail();  // total of all free blocks
uint32_t heap_size();
uint32_t heap_used_peak();  // the most bytes ever allocated at once since heap_init

}  // namespace pc
