// Repeatable random input for tests and benchmarks: the classic linear congruential generator
// of the C library's example rand() (state * 1103515245 + 12345, modulo 2^32), of whose state
// only the upper 16 bits are used, the lower ones being the least random.
#pragma once
#include <cstdint>

namespace testsupport {

class lcg {
  public:
    explicit lcg(uint32_t seed) : state_(seed) {}
    // The next state's upper 16 bits: 0 to 65535.
    uint32_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 16;
    }
    // 0 to n - 1 (n at most 65536).
    uint32_t below(uint32_t n) { return next() % n; }

  private:
    uint32_t state_;
};

}  // namespace testsupport
