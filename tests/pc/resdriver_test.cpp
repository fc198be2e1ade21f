// The card's resident driver, called through the multiplex interrupt as a program calls it.
#include <gtest/gtest.h>

#include "platform/pc/card.h"
#include "platform/pc/cpu.h"
#include "platform/pc/heap.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/resdriver.h"

namespace {

int chained = 0;
// Leaves a count and a mark in DX, and touches no other register, so a test can tell that the call
// came through here.
void earlier_handler(pc::registers& r) {
    ++chained;
    r.dx = 0x1234;
}

class ResdriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine is reset before the card is installed, and the card must be there before a
        // driver is, since the state table reports the card's registers.
        pc::machine_reset();
        pc::card_install(pc::card_options{}, nullptr);
    }
    void TearDown() override {
        pc::resdriver_remove();
        pc::card_remove();
    }
};

TEST_F(ResdriverTest, StateTableCallGivesTheTableInLowMemory) {
    pc::resdriver_install(1, 10);
    pc::registers r;
    r.ax = 0xBC02;
    pc::intr(0x2F, r);
    EXPECT_EQ(r.ah(), 0x4D);
    EXPECT_EQ(r.cx, 35);
    // BX and DX together make the far pointer to the table.
    const pc::farptr table{r.bx, r.dx};
    // Below any heap the program can be given, and outside the vector table and BIOS data.
    EXPECT_GE(table.lin(), 0x500u);
    // The heap base is a segment, so shifting it left by 4 gives a linear address; the table's 35
    // bytes must end at or below it.
    EXPECT_LE(table.lin() + 35, uint32_t{pc::default_heap_base} << 4);
    // It holds the card's registers as the driver left them: filter control and channel control.
    EXPECT_EQ(pc::peekb(table.lin() + 14), pc::card_poweron_filter);
    EXPECT_EQ(pc::peekb(table.lin() + 18), pc::card_poweron_channel);
    EXPECT_EQ(pc::peekw(table.lin() + 22), 0);
}

TEST_F(ResdriverTest, ChannelCallGivesTheOptions) {
    struct {
        uint16_t dma, irq;
    } cases[] = {{1, 10}, {3, 7}, {5, 5}, {0, 15}};
    for (const auto& c : cases) {
        // Installs again without a removal in between, so the second round must report 3 and 7,
        // not the 1 and 10 left by the first.
        pc::resdriver_install(c.dma, c.irq);
        pc::registers r;
        r.ax = 0xBC04;
        pc::intr(0x2F, r);
        EXPECT_EQ(r.ah(), 0x4D);
        EXPECT_EQ(r.bx, c.dma);
        EXPECT_EQ(r.cx, c.irq);
    }
}

TEST_F(ResdriverTest, OtherCallsGoToWhoeverHadTheInterruptBefore) {
    chained = 0;
    // Hooked before the driver is installed, so that the driver finds it as the previous owner of
    // the interrupt.
    pc::hook_intr(0x2F, &earlier_handler);
    pc::resdriver_install(1, 10);
    pc::registers r;
    r.ax = 0x1600;
    pc::intr(0x2F, r);
    EXPECT_EQ(chained, 1);
    EXPECT_EQ(r.dx, 0x1234);
    EXPECT_EQ(r.ax, 0x1600);
    pc::resdriver_remove();
    // A call the driver answered with 4Dh in AH while installed. The earlier handler leaves AX
    // alone, so BCh still in AH shows that the driver is out of the chain.
    r.ax = 0xBC04;
    r.bx = 0;
    pc::intr(0x2F, r);
    EXPECT_EQ(chained, 2);  // gone: the earlier handler has the call
    EXPECT_EQ(r.ah(), 0xBC);
}

TEST_F(ResdriverTest, NoDriverNoAnswer) {
    pc::registers r;
    r.ax = 0xBC02;
    pc::intr(0x2F, r);
    EXPECT_EQ(r.ax, 0xBC02);
    EXPECT_EQ(r.cx, 0);
}

TEST_F(ResdriverTest, AWordChannelIsWarnedAboutOnTheErrorStream) {
    for (uint16_t dma : {1, 3, 4, 5, 7}) {
        // Capture has to start before the install, because the warning is written during that
        // call. Channels 1 and 3 must stay silent, while 4, 5 and 7 must each be named in the
        // text.
        testing::internal::CaptureStderr();
        pc::resdriver_install(dma, 10);
        const std::string err = testing::internal::GetCapturedStderr();
        if (dma <= 3) {
            EXPECT_EQ(err, "") << dma;
        } else {
            EXPECT_NE(err.find("DMA channel " + std::to_string(dma)), std::string::npos) << err;
            EXPECT_NE(err.find("capture will receive no samples"), std::string::npos) << err;
        }
    }
}

}  // namespace
