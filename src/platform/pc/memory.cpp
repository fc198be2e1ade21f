#include "platform/pc/memory.h"

#include <cstring>
#include <memory>

namespace pc {

namespace {
// Allocated once and never moved: pointers into it stay valid for the whole run.
// A few spare bytes past the end keep a word read at the last address inside the allocation.
std::unique_ptr<uint8_t[]> space(new uint8_t[memory_size + 16]());
}  // namespace

uint8_t* memory() { return space.get(); }

uint8_t peekb(uint32_t lin) { return space[lin & (memory_size - 1)]; }
void pokeb(uint32_t lin, uint8_t v) { space[lin & (memory_size - 1)] = v; }
uint16_t peekw(uint32_t lin) {
    return static_cast<uint16_t>(peekb(lin) | (peekb(lin + 1) << 8));
}
void pokew(uint32_t lin, uint16_t v) {
    pokeb(lin, static_cast<uint8_t>(v));
    pokeb(lin + 1, static_cast<uint8_t>(v >> 8));
}

void memory_reset() { std::memset(space.get(), 0, memory_size + 16); }

}  // namespace pc
