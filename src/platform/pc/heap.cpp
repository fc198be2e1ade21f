/*
 * Hands out blocks of the emulated memory from a map of free ranges that is itself kept outside
 * that memory. getmem carves a block from the lowest range that fits, and freemem puts it back
 * joined with its neighbours. No size is stored with a block, so the caller must give freemem the
 * size it asked for. Until heap_init has run the map is empty and a nonzero request fails.
 */
#include "platform/pc/heap.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace pc {

namespace {

constexpr uint32_t granule = 8;

uint32_t heap_base_lin = 0;
uint32_t heap_bytes = 0;
uint32_t used_now = 0;
uint32_t used_peak = 0;
// Free blocks by linear start address -> length. Kept merged: no two blocks touch.
std::map<uint32_t, uint32_t> free_blocks;

uint32_t round_up(uint32_t n) { return (n + granule - 1) / granule * granule; }

farptr from_linear(uint32_t lin) { return farptr{static_cast<uint16_t>(lin & 0xF), static_cast<uint16_t>(lin >> 4)}; }

}  // namespace

void heap_init(uint16_t base, uint32_t size) {
    heap_base_lin = static_cast<uint32_t>(base) << 4;
    if (heap_base_lin + size > memory_size) size = memory_size - heap_base_lin;
    heap_bytes = size / granule * granule;
    used_now = used_peak = 0;
    free_blocks.clear();
    if (heap_bytes > 0) free_blocks[heap_base_lin] = heap_bytes;
}

bool getmem(farptr& p, uint32_t size) {
    if (size == 0) {
        p = farptr{};
        return true;
    }
    const uint32_t need = round_up(size);
    for (auto it = free_blocks.begin(); it != free_blocks.end(); ++it) {
        if (it->second < need) continue;
        const uint32_t start = it->first;
        const uint32_t rest = it->second - need;
        free_blocks.erase(it);
        // The block comes off the low end and the remainder stays free above it: 5 bytes from a
        // 32-byte range at 0x20000 take 8 and leave 24 at 0x20008.
        if (rest > 0) free_blocks[start + need] = rest;
        used_now += need;
        used_peak = std::max(used_peak, used_now);
        p = from_linear(start);
        return true;
    }
    return false;
}

void freemem(farptr p, uint32_t size) {
    if (size == 0 || p.null()) return;
    uint32_t start = p.lin();
    uint32_t len = round_up(size);
    used_now -= std::min(used_now, len);
    // The first free range at or above the block; the one before it is the only candidate below.
    // With 0x20000 (8 bytes) and 0x20010 (16) free, returning 5 bytes at 0x20008 rounds to 8,
    // absorbs the upper range to make 24, then lengthens the lower one to 32.
    auto next = free_blocks.lower_bound(start);
    if (next != free_blocks.end() && start + len == next->first) {
        len += next->second;
        next = free_blocks.erase(next);
    }
    if (next != free_blocks.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += len;
            return;
        }
    }
    free_blocks[start] = len;
}

uint32_t maxavail() {
    uint32_t best = 0;
    for (const auto& [start, len] : free_blocks) best = std::max(best, len);
    return best;
}

uint32_t memavail() {
    uint32_t total = 0;
    for (const auto& [start, len] : free_blocks) total += len;
    return total;
}

uint32_t heap_size() { return heap_bytes; }
uint32_t heap_used_peak() { return used_peak; }

}  // namespace pc
