// The DMA ring as the analyses read it: bytes of the ring in emulated memory, in the order the
// card wrote them.
#pragma once
#include <cstdint>

// The ring's length in bytes: nbytes x npts (the whole of memory when that is 0).
uint32_t ring_bytes();
// Copies the `n` bytes of the ring from byte `from` (taken within the ring) into out[0 .. n-1]:
// a byte beyond the ring's end is its first, the next one the card delivers.
void ring_read(uint32_t from, int n, uint8_t* out);
