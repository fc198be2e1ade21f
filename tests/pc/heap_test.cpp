/*
 * Checks the heap that hands out far pointers, and the mapping of segment and offset to a linear
 * address. The heap tests start with 100000 bytes at segment 0x2000, which is linear 0x20000, and
 * compare block positions through lin(). Their figures rest on lowest fit, sizes rounded up to 8
 * and freed neighbours joining.
 */
#include <gtest/gtest.h>

#include "platform/pc/heap.h"
#include "platform/pc/machine.h"

namespace {

class Heap : public ::testing::Test {
  protected:
    void SetUp() override { pc::machine_reset(0x2000, 100000); }
};

TEST_F(Heap, LowestFitAndNormalisedPointers) {
    pc::farptr a, b, c;
    ASSERT_TRUE(pc::getmem(a, 100));
    ASSERT_TRUE(pc::getmem(b, 3));
    ASSERT_TRUE(pc::getmem(c, 50));
    EXPECT_EQ(a.lin(), 0x20000u);
    EXPECT_EQ(b.lin(), 0x20000u + 104);  // rounded to the 8-byte granule
    EXPECT_EQ(c.lin(), 0x20000u + 112);
    EXPECT_LT(b.ofs, 16);
    // A freed hole is reused by the next request that fits, the rest goes after the last block.
    pc::freemem(a, 100);
    pc::farptr d, e;
    ASSERT_TRUE(pc::getmem(d, 64));
    EXPECT_EQ(d.lin(), 0x20000u);
    ASSERT_TRUE(pc::getmem(e, 64));
    // The hole left behind d is 104 - 64 = 40 bytes, too small, so e follows c, which ends at 112
    // + 56 = 168.
    EXPECT_EQ(e.lin(), 0x20000u + 168);
}

TEST_F(Heap, FreeMergesNeighboursAndQueriesAgree) {
    EXPECT_EQ(pc::maxavail(), 100000u);
    pc::farptr a, b, c;
    ASSERT_TRUE(pc::getmem(a, 1000));
    ASSERT_TRUE(pc::getmem(b, 1000));
    ASSERT_TRUE(pc::getmem(c, 1000));
    pc::freemem(a, 1000);
    pc::freemem(c, 1000);
    EXPECT_EQ(pc::memavail(), 99000u);
    EXPECT_EQ(pc::maxavail(), 98000u);  // the tail, merged with c
    pc::freemem(b, 1000);
    EXPECT_EQ(pc::maxavail(), 100000u);
    EXPECT_EQ(pc::heap_used_peak(), 3000u);
}

TEST_F(Heap, ExhaustionIsAResult) {
    pc::heap_init(0x3000, 500);
    pc::farptr a, b;
    EXPECT_TRUE(pc::getmem(a, 496));
    const pc::farptr before = b;
    EXPECT_FALSE(pc::getmem(b, 16));
    // A failed request leaves the caller's pointer as it was.
    EXPECT_TRUE(b == before);
    pc::farptr z;
    EXPECT_TRUE(pc::getmem(z, 0));
    EXPECT_TRUE(z.null());
}

TEST(Memory, FarPointersAndLinearAddresses) {
    EXPECT_EQ(pc::linear(0x1234, 0x0010), 0x12350u);
    EXPECT_EQ(pc::linear(0xFFFF, 0x0010), 0x00000u);  // wraps at 1 MiB
    pc::far<uint16_t> p{0x0004, 0x0100};
    *p = 0xBEEF;
    EXPECT_EQ(pc::peekb(0x1004), 0xEF);
    EXPECT_EQ(pc::peekb(0x1005), 0xBE);
    EXPECT_EQ(pc::peekw(0x1004), 0xBEEF);
    // plus counts bytes, not uint16_t elements: 0x1004 + 2.
    EXPECT_EQ(p.plus(2).lin(), 0x1006u);
}

}  // namespace
