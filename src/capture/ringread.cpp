/*
 * Copies bytes out of the DMA ring in emulated memory, carrying on at its start when a read passes
 * its end.
 */
#include "capture/ringread.h"

#include <algorithm>
#include <cstring>

#include "capture/capture.h"
#include "capture/dmabuf.h"
#include "platform/pc/memory.h"

uint32_t ring_bytes() {
    const uint32_t ring = static_cast<uint32_t>(nbytes) * static_cast<uint32_t>(npts);
    return ring == 0 ? pc::memory_size : ring;
}

void ring_read(uint32_t from, int n, uint8_t* out) {
    const uint8_t* mem = pc::memory();
    const uint32_t base = pdma.lin();
    const uint32_t ring = ring_bytes();
    uint32_t pos = from % ring;
    if (base + ring <= pc::memory_size) {
        // The ring lies whole in memory: runs up to its end and from its start.
        while (n > 0) {
            // With a ring of 4096 bytes, 200 bytes from 4000 come as 96 up to the end, then 104
            // from 0.
            const int run = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(n), ring - pos));
            std::memcpy(out, mem + base + pos, static_cast<size_t>(run));
            out += run;
            n -= run;
            pos = 0;
        }
        return;
    }
    // Here the ring runs past the end of memory, so each address wraps on its own; the mask relies
    // on memory_size being a power of two.
    for (int i = 0; i < n; ++i) {
        out[i] = mem[(base + pos) & (pc::memory_size - 1)];
        if (++pos >= ring) pos = 0;
    }
}
