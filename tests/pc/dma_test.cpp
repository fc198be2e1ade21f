// The 8237 controllers and page registers, driven through their ports only.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/dma.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace {

class DmaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::machine_reset();
        pc::dma_install();
    }

    // Programs an 8-bit channel the way the capture code does, with `mode` as given.
    static void program8(int ch, uint32_t lin, uint16_t count, uint8_t mode) {
        static const uint16_t page[4] = {0x87, 0x83, 0x81, 0x82};
        pc::outb(0x0A, static_cast<uint8_t>(ch + 4));
        pc::outb(page[ch], static_cast<uint8_t>(lin >> 16));
        pc::outb(0x0C, 0);
        pc::outb(static_cast<uint16_t>(ch * 2), static_cast<uint8_t>(lin & 0xFF));
        pc::outb(static_cast<uint16_t>(ch * 2), static_cast<uint8_t>((lin >> 8) & 0xFF));
        pc::outb(static_cast<uint16_t>(ch * 2 + 1), static_cast<uint8_t>(count & 0xFF));
        pc::outb(static_cast<uint16_t>(ch * 2 + 1), static_cast<uint8_t>(count >> 8));
        pc::outb(0x0B, static_cast<uint8_t>(mode | ch));
        pc::outb(0x0A, static_cast<uint8_t>(ch));
    }
};

TEST_F(DmaTest, EveryChannelIsMaskedAtPowerOn) {
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_FALSE(pc::dma_ready(ch)) << ch;
        EXPECT_FALSE(pc::dma_transfer_byte(ch, 1)) << ch;
    }
}

TEST_F(DmaTest, AutoInitialiseWriteFillsTheRingAgainFromItsStart) {
    const uint32_t base = 0x34560;
    program8(1, base, 7, 0x54);  // 8 bytes, single, increment, auto-initialise, write
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pc::dma_transfer_byte(1, static_cast<uint8_t>(0x10 + i)));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pc::peekb(base + i), 0x10 + i);
    EXPECT_EQ(pc::inb(0x08) & 0x0F, 0x02);  // terminal count of channel 1
    EXPECT_EQ(pc::inb(0x08) & 0x0F, 0x00);  // cleared by the read
    ASSERT_TRUE(pc::dma_transfer_byte(1, 0xAA));
    EXPECT_EQ(pc::peekb(base), 0xAA);
    EXPECT_EQ(pc::peekb(base + 8), 0x00);
}

TEST_F(DmaTest, WithoutAutoInitialiseTheChannelMasksItselfAtTerminalCount) {
    program8(2, 0x40000, 3, 0x44);  // 4 bytes, single, increment, write
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pc::dma_transfer_byte(2, 0x55));
    EXPECT_FALSE(pc::dma_ready(2));
    EXPECT_FALSE(pc::dma_transfer_byte(2, 0x66));
    EXPECT_EQ(pc::peekb(0x40004), 0x00);
    EXPECT_EQ(pc::inb(0x0F) & 0x04, 0x04);  // its mask bit
}

TEST_F(DmaTest, TransfersOnlyWhenProgrammedToWriteMemory) {
    struct {
        uint8_t mode;
        bool taken;
        bool stored;
    } cases[] = {{0x54, true, true}, {0x50, true, false} /* verify */, {0x58, false, false} /* read */};
    for (const auto& c : cases) {
        SetUp();
        program8(3, 0x50000, 15, c.mode);
        EXPECT_EQ(pc::dma_transfer_byte(3, 0x77), c.taken) << int(c.mode);
        EXPECT_EQ(pc::peekb(0x50000) == 0x77, c.stored) << int(c.mode);
    }
}

TEST_F(DmaTest, TheAddressWrapsInsideItsPage) {
    program8(1, 0x2FFFF, 3, 0x54);
    ASSERT_TRUE(pc::dma_transfer_byte(1, 1));
    ASSERT_TRUE(pc::dma_transfer_byte(1, 2));
    EXPECT_EQ(pc::peekb(0x2FFFF), 1);
    EXPECT_EQ(pc::peekb(0x20000), 2);  // not 0x30000: the page register does not count
    EXPECT_EQ(pc::peekb(0x30000), 0);
}

TEST_F(DmaTest, DecrementModeWritesDownwards) {
    program8(0, 0x60010, 3, 0x74);
    ASSERT_TRUE(pc::dma_transfer_byte(0, 1));
    ASSERT_TRUE(pc::dma_transfer_byte(0, 2));
    EXPECT_EQ(pc::peekb(0x60010), 1);
    EXPECT_EQ(pc::peekb(0x6000F), 2);
}

TEST_F(DmaTest, CurrentAddressAndCountReadBackThroughTheFlipFlop) {
    program8(1, 0x31234, 0x0100, 0x54);
    for (int i = 0; i < 3; ++i) pc::dma_transfer_byte(1, 0);
    pc::inb(0x02);  // a stray access leaves the flip-flop at the high byte
    pc::outb(0x0C, 0);
    const int lo = pc::inb(0x02);
    const int hi = pc::inb(0x02);
    EXPECT_EQ(lo | hi << 8, 0x1237);
    const int clo = pc::inb(0x03);
    const int chi = pc::inb(0x03);
    EXPECT_EQ(clo | chi << 8, 0x00FD);
    // Address and count share the one flip-flop, so the count's byte here is its high one; a
    // byte goes into the base and the current register alike, each keeping its other half.
    pc::outb(0x02, 0x40);
    pc::outb(0x03, 0x12);
    pc::outb(0x0C, 0);
    EXPECT_EQ(pc::inb(0x02), 0x40);
    EXPECT_EQ(pc::inb(0x02), 0x12);
    EXPECT_EQ(pc::inb(0x03), 0xFD);
    EXPECT_EQ(pc::inb(0x03), 0x12);
}

TEST_F(DmaTest, MasterClearAndMaskRegistersOfTheFirstController) {
    program8(1, 0x30000, 15, 0x54);
    EXPECT_TRUE(pc::dma_ready(1));
    pc::outb(0x0F, 0x02);  // all-mask register: only channel 1 masked
    EXPECT_FALSE(pc::dma_ready(1));
    pc::outb(0x0E, 0);  // clear all masks
    EXPECT_TRUE(pc::dma_ready(1));
    pc::outb(0x0D, 0);  // master clear masks everything again
    EXPECT_FALSE(pc::dma_ready(1));
}

TEST_F(DmaTest, WordChannelsAddressWordsOnTheSecondController) {
    // Channel 5: page 0x8B, address 0xC4, count 0xC6, mask 0xD4, mode 0xD6, flip-flop 0xD8.
    pc::outb(0xD4, 0x05);
    pc::outb(0x8B, 0x04);  // bits 17..23 of the byte address
    pc::outb(0xD8, 0);
    pc::outb(0xC4, 0x00);
    pc::outb(0xC4, 0x10);  // word 0x1000 = byte 0x2000 of the 128 KiB page
    pc::outb(0xC6, 0x01);
    pc::outb(0xC6, 0x00);  // two words
    pc::outb(0xD6, 0x55);
    pc::outb(0xD4, 0x01);
    for (uint8_t b : {0x11, 0x22, 0x33, 0x44}) ASSERT_TRUE(pc::dma_transfer_byte(5, b));
    EXPECT_EQ(pc::peekw(0x42000), 0x2211);
    EXPECT_EQ(pc::peekw(0x42002), 0x4433);
    EXPECT_EQ(pc::inb(0xD0) & 0x02, 0x02);  // terminal count of its channel 1
    ASSERT_TRUE(pc::dma_transfer_byte(5, 0x99));
    EXPECT_EQ(pc::peekb(0x42000), 0x99);
}

// What a channel shows after transfers: the memory around its buffer and, through the ports,
// its current address and count, its terminal-count bit and its mask bit.
struct channel_view {
    std::vector<uint8_t> mem;
    int addr, count, status, mask;
    bool operator==(const channel_view&) const = default;
};

channel_view view(int ch, uint32_t lo, uint32_t hi) {
    channel_view v;
    for (uint32_t a = lo; a < hi; ++a) v.mem.push_back(pc::peekb(a));
    if (ch < 4) {
        pc::outb(0x0C, 0);
        v.addr = pc::inb(static_cast<uint16_t>(ch * 2));
        v.addr |= pc::inb(static_cast<uint16_t>(ch * 2)) << 8;
        v.count = pc::inb(static_cast<uint16_t>(ch * 2 + 1));
        v.count |= pc::inb(static_cast<uint16_t>(ch * 2 + 1)) << 8;
        v.status = pc::inb(0x08) & (1 << ch);
        v.mask = pc::inb(0x0F) & (1 << ch);
    } else {
        const int k = ch - 4;
        pc::outb(0xD8, 0);
        v.addr = pc::inb(static_cast<uint16_t>(0xC0 + k * 4));
        v.addr |= pc::inb(static_cast<uint16_t>(0xC0 + k * 4)) << 8;
        v.count = pc::inb(static_cast<uint16_t>(0xC2 + k * 4));
        v.count |= pc::inb(static_cast<uint16_t>(0xC2 + k * 4)) << 8;
        v.status = pc::inb(0xD0) & (1 << k);
        v.mask = pc::inb(0xDE) & (1 << k);
    }
    return v;
}

// A run of bytes handed over at once does what as many single transfers do: the same bytes in
// the same places, the same registers after it, and it stops where single transfers are refused.
TEST_F(DmaTest, ARunOfTransfersIsAsManySingleTransfers) {
    struct {
        const char* what;
        int ch;
        uint32_t lin;
        uint16_t count;
        uint8_t mode;
        size_t n;
        bool masked = false;
    } cases[] = {
        {"ring, several times round", 1, 0x34560, 99, 0x54, 777},
        {"ring, ends at its terminal count", 1, 0x34560, 99, 0x54, 300},
        {"ring, one byte short of it", 1, 0x34560, 99, 0x54, 299},
        {"one-shot, stops at terminal count", 2, 0x40000, 50, 0x44, 200},
        {"one-shot, ends before it", 2, 0x40000, 50, 0x44, 20},
        {"address wraps inside its page", 1, 0x2FFF0, 40, 0x54, 90},
        {"decrement, through the page start", 0, 0x60010, 40, 0x74, 100},
        {"decrement, ring", 0, 0x60080, 31, 0x70, 100},
        {"verify: moves, stores nothing", 3, 0x50000, 15, 0x50, 40},
        {"read: takes nothing", 3, 0x50000, 15, 0x58, 40},
        {"count 0xFFFF, a whole page", 1, 0x70000, 0xFFFF, 0x54, 70000},
        {"masked: takes nothing", 1, 0x34560, 99, 0x54, 10, true},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.n);
        for (size_t i = 0; i < c.n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        const uint32_t page = c.lin & 0xF0000;
        auto prepare = [&] {
            SetUp();
            program8(c.ch, c.lin, c.count, c.mode);
            if (c.masked) pc::outb(0x0A, static_cast<uint8_t>(c.ch + 4));
        };
        prepare();
        size_t singles = 0;
        while (singles < c.n && pc::dma_transfer_byte(c.ch, bytes[singles])) ++singles;
        const channel_view one_by_one = view(c.ch, page, page + 0x10000);
        prepare();
        EXPECT_EQ(pc::dma_transfer_bytes(c.ch, bytes.data(), c.n), singles) << c.what;
        EXPECT_TRUE(view(c.ch, page, page + 0x10000) == one_by_one) << c.what;
    }
}

TEST_F(DmaTest, ARunOnAWordChannelIsAsManySingleTransfers) {
    auto program5 = [this] {
        SetUp();
        pc::outb(0xD4, 0x05);
        pc::outb(0x8B, 0x04);
        pc::outb(0xD8, 0);
        pc::outb(0xC4, 0x00);
        pc::outb(0xC4, 0x10);
        pc::outb(0xC6, 0x04);
        pc::outb(0xC6, 0x00);  // five words, then the channel masks itself
        pc::outb(0xD6, 0x45);
        pc::outb(0xD4, 0x01);
    };
    const uint8_t bytes[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    program5();
    EXPECT_EQ(pc::dma_transfer_byte(5, 0xEE), true);  // a half word under way before the run
    size_t singles = 0;
    while (singles < 13 && pc::dma_transfer_byte(5, bytes[singles])) ++singles;
    const channel_view one_by_one = view(5, 0x42000, 0x42010);
    program5();
    EXPECT_EQ(pc::dma_transfer_byte(5, 0xEE), true);
    EXPECT_EQ(pc::dma_transfer_bytes(5, bytes, 13), singles);
    EXPECT_EQ(singles, 9u);
    EXPECT_TRUE(view(5, 0x42000, 0x42010) == one_by_one);
    for (int ch : {-1, 8}) EXPECT_EQ(pc::dma_transfer_bytes(ch, bytes, 13), 0u) << ch;
}

}  // namespace
