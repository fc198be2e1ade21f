#include "platform/pc/memory.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/pc/clock.h"

namespace pc {

namespace {
// Allocated once and never moved: pointers into it stay valid for the whole run.
// A few spare bytes past the end keep a word read at the last address inside the allocation.
// Zeroed by the allocator, which hands out pages of this size fresh from the system: none is
// touched until it is used, and a reset clears the space only once it may have been written
// (through memory() or a poke), so a process that never uses the space (the mixer utility)
// and a run's first reset leave it be.
struct freed {
    void operator()(uint8_t* p) const { std::free(p); }
};
std::unique_ptr<uint8_t[], freed> space(static_cast<uint8_t*>(std::calloc(memory_size + 16, 1)));
bool touched = false;
}  // namespace

uint8_t* memory() {
    catch_up();
    touched = true;
    return space.get();
}

uint8_t* device_memory() {
    touched = true;
    return space.get();
}

uint8_t peekb(uint32_t lin) {
    catch_up();
    return space[lin & (memory_size - 1)];
}
void pokeb(uint32_t lin, uint8_t v) {
    catch_up();
    touched = true;
    space[lin & (memory_size - 1)] = v;
}
uint16_t peekw(uint32_t lin) { return static_cast<uint16_t>(peekb(lin) | (peekb(lin + 1) << 8)); }
void pokew(uint32_t lin, uint16_t v) {
    pokeb(lin, static_cast<uint8_t>(v));
    pokeb(lin + 1, static_cast<uint8_t>(v >> 8));
}

void memory_reset() {
    if (!touched) return;
    std::memset(space.get(), 0, memory_size + 16);
    touched = false;
}

}  // namespace pc
