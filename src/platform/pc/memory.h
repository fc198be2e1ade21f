// The emulated PC's 1 MiB real-mode address space and far pointers into it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

constexpr uint32_t memory_size = 0x100000;  // 1 MiB

// The whole address space. Everything the program keeps in "conventional memory" lives here,
// so that what the DMA controller writes is exactly what the program reads.
uint8_t* memory();
// The same space for the devices that write it (the DMA controller): what lags behind is theirs
// to bring up to date, so it asks nothing of them.
uint8_t* device_memory();

// Linear (physical) address of segment:offset, wrapping at 1 MiB as an 8086 does.
constexpr uint32_t linear(uint16_t seg, uint16_t ofs) {
    return ((static_cast<uint32_t>(seg) << 4) + ofs) & (memory_size - 1);
}

// A far pointer, laid out as the CPU stores one: offset word, then segment word.
template <class T>
struct far {
    uint16_t ofs = 0;
    uint16_t seg = 0;

    bool null() const { return ofs == 0 && seg == 0; }
    uint32_t lin() const { return linear(seg, ofs); }
    T* get() const { return reinterpret_cast<T*>(memory() + lin()); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    // Byte arithmetic on the offset, as real-mode pointer arithmetic does.
    far<T> plus(uint32_t bytes) const { return far<T>{static_cast<uint16_t>(ofs + bytes), seg}; }
    template <class U>
    far<U> as() const {
        return far<U>{ofs, seg};
    }
    friend bool operator==(const far& a, const far& b) { return a.ofs == b.ofs && a.seg == b.seg; }
};
static_assert(sizeof(far<uint8_t>) == 4, "a far pointer is 4 bytes");

using farptr = far<uint8_t>;

// Byte and word access by linear address (little-endian words). Like memory(), each brings the
// devices' lagging work up to now first (see catch_up in clock.h).
uint8_t peekb(uint32_t lin);
void pokeb(uint32_t lin, uint8_t v);
uint16_t peekw(uint32_t lin);
void pokew(uint32_t lin, uint16_t v);

// Clears the whole address space (a fresh machine; used between tests).
void memory_reset();

}  // namespace pc
