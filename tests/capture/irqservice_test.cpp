// The vector offsets, the unmasking of the card's line and the interrupt handler.
#include "capture_fixture.h"
#include "driver/mirelath.h"
#include "platform/pc/exitchain.h"

namespace {

using namespace capture_test;

// Stands in for the card's status register, so a test chooses what the handler reads.
uint8_t fake_status = 0;
// Keeps the handler's writes to the status port, with which it acknowledges the card's interrupt.
std::vector<uint8_t> status_writes;
uint8_t status_read(void*, uint16_t) { return fake_status; }
void status_write(void*, uint16_t, uint8_t v) { status_writes.push_back(v); }

TEST(IrqServiceTest, VectorOffsetsOfTheSixteenLines) {
    const uint16_t want[16] = {0x20,  0x24,  0x28,  0x2C,  0x30,  0x34,  0x38,  0x3C,
                               0x1C0, 0x1C4, 0x1C8, 0x1CC, 0x1D0, 0x1D4, 0x1D8, 0x1DC};
    for (uint16_t l = 0; l < 16; ++l) {
        uint16_t ofs = 0;
        ASSERT_TRUE(getirqofs(l, ofs));
        EXPECT_EQ(ofs, want[l]) << l;
        EXPECT_EQ(ofs, (l < 8 ? 0x08 + l : 0x70 + l - 8) * 4) << l;
    }
}

TEST(IrqServiceTest, ALineAbove15IsRefusedWithAMessageAndNoPortAccess) {
    // 16 is the first line without a vector and 65535 the largest value the parameter can hold.
    for (uint16_t l : {16, 23, 255, 65535}) {
        power_on(true);
        // Cleared after power_on, whose own port writes must not count against getirqofs.
        pc::bus_trace_clear();
        pc::bus_trace(true);
        // A value that no line yields, so the check below shows that a refusal leaves the caller's
        // offset alone.
        uint16_t ofs = 0x1234;
        EXPECT_FALSE(getirqofs(l, ofs));
        pc::bus_trace(false);
        EXPECT_EQ(ofs, 0x1234);
        EXPECT_TRUE(pc::bus_trace_log().empty());
        const std::string said = host::console_output();
        EXPECT_NE(said.find("IRQ " + std::to_string(l)), std::string::npos) << said;
        EXPECT_NE(said.find("cannot be used"), std::string::npos) << said;
    }
}

TEST(IrqServiceTest, AProgramWhoseCardIsOnALineAbove15EndsBeforeAnyPortAccess) {
    power_on(true, 1, 16);
    const pc::farptr vector_0x72 = pc::getvect(0x72);
    pc::bus_trace_clear();
    pc::bus_trace(true);
    // The line is refused before memory is taken for psavestate and before stopall enters the exit
    // chain, so the early end leaves nothing to undo. The checks below hold the program to that
    // order.
    EXPECT_EQ(pc::run_program(&mirelath_main), 1);
    pc::bus_trace(false);
    EXPECT_TRUE(pc::bus_trace_log().empty()) << describe(pc::bus_trace_log());
    EXPECT_EQ(host::console_output(),
              "The card's driver reports IRQ 16, which has no interrupt vector (lines 0 to 15 only): "
              "the card cannot be used\n");
    EXPECT_EQ(pc::getvect(0x72), vector_0x72);
    EXPECT_TRUE(psavestate.null());
    EXPECT_EQ(pc::exitproc, nullptr);
}

TEST(IrqServiceTest, IrqMaskEnableUnmasksOnlyTheCardsLine) {
    struct {
        uint16_t irq;
        uint16_t port;
        uint8_t bit, before, after;
    } cases[] = {
        {10, 0xA1, 0x04, 0x8D, 0x89},
        {7, 0x21, 0x80, 0xB8, 0x38},
        {5, 0x21, 0x20, 0xB8, 0x98},
        {15, 0xA1, 0x80, 0x8D, 0x0D},
    };
    for (const auto& c : cases) {
        power_on(false);
        // The line number is the sole input set here; irq_mask_enable derives the controller's
        // port and the bit from it and leaves both in A8259 and irqnbit.
        irqn = c.irq;
        pc::bus_trace_clear();
        pc::bus_trace(true);
        irq_mask_enable();
        pc::bus_trace(false);
        EXPECT_EQ(A8259, c.port);
        EXPECT_EQ(irqnbit, c.bit);
        EXPECT_EQ(pc::bus_trace_log(), (std::vector<ev>{in(c.port, c.before), out(c.port, c.after)}))
            << c.irq << "\n"
            << describe(pc::bus_trace_log());
    }
}

class HandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        power_on(false);
        pc::bus_claim(0x0B89, 0x0B89, pc::port_device{&status_read, &status_write, nullptr});
        status_writes.clear();
    }
    static std::vector<ev> run_handler(uint8_t status) {
        fake_status = status;
        pc::bus_trace_clear();
        pc::bus_trace(true);
        pc::cli();  // the CPU enters the handler with interrupts disabled
        // Called directly, without a raised line or a vector, so the trace holds the handler's own
        // port accesses and nothing else.
        itransfer();
        pc::bus_trace(false);
        return pc::bus_trace_log();
    }
};

// A status of 0 means the interrupt is not the card's: the handler returns after the read, without
// acknowledging it or sending an end of interrupt, and clipped keeps its value. Any other status
// is acknowledged. Bit 0x08 moves bidx and lcount on by one block, and clipped becomes the state
// of bit 0x80, so status 0x04 clears it although no block was finished.
TEST_F(HandlerTest, StatusCases) {
    struct {
        const char* what;
        uint16_t irq;
        uint8_t status;
        bool clipped_before;
        std::vector<ev> trace;
        int16_t bidx;
        int32_t lcount;
        bool clipped;
    } cases[] = {
        {"status 0 is ignored", 10, 0x00, true, {in(0x0B89, 0x00)}, 3968, 41, true},
        {"status 0 is ignored", 7, 0x00, false, {in(0x0B89, 0x00)}, 3968, 41, false},
        {"clip only",
         10,
         0x80,
         false,
         {in(0x0B89, 0x80), out(0x0B89, 0), out(0xA0, 0x20), out(0x20, 0x20)},
         3968,
         41,
         true},
        {"buffer without clip",
         10,
         0x08,
         true,
         {in(0x0B89, 0x08), out(0x0B89, 0), out(0xA0, 0x20), out(0x20, 0x20)},
         0,
         42,
         false},
        {"buffer and clip",
         10,
         0x88,
         false,
         {in(0x0B89, 0x88), out(0x0B89, 0), out(0xA0, 0x20), out(0x20, 0x20)},
         0,
         42,
         true},
        {"IRQ 7: end of interrupt to the first controller only",
         7,
         0x08,
         false,
         {in(0x0B89, 0x08), out(0x0B89, 0), out(0x20, 0x20)},
         0,
         42,
         false},
        {"another pending bit only",
         10,
         0x04,
         true,
         {in(0x0B89, 0x04), out(0x0B89, 0), out(0xA0, 0x20), out(0x20, 0x20)},
         3968,
         41,
         false},
    };
    for (const auto& c : cases) {
        irqn = c.irq;
        // The last block of the ring, 4096 - 128, so one more block has to wrap to 0 instead of
        // reaching 4096.
        bidx = 3968;
        lcount = 41;
        clipped = c.clipped_before;
        const auto t = run_handler(c.status);
        EXPECT_EQ(t, c.trace) << c.what << "\n" << describe(t);
        EXPECT_EQ(bidx, c.bidx) << c.what;
        EXPECT_EQ(lcount, c.lcount) << c.what;
        EXPECT_EQ(clipped, c.clipped) << c.what;
    }
}

// power_on leaves bidx on the last block, so the first interrupt gives 0 and the thirty-second
// gives 3968 again. bidx counts 16-bit units: a step of 128 is 256 bytes, and 32 steps cover the
// 8192 bytes of the ring.
TEST_F(HandlerTest, BidxGoesRoundTheRingInThirtyTwoBlocks) {
    irqn = 10;
    std::vector<int16_t> seen;
    for (int i = 0; i < 32; ++i) {
        run_handler(0x08);
        seen.push_back(bidx);
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(seen[i], i == 31 ? 3968 : 128 * i) << i;
    EXPECT_EQ(lcount, 32);
}

TEST_F(HandlerTest, TheHandlerRunsWhenTheCardsLineIsRaised) {
    irqn = 10;
    ASSERT_TRUE(getirqofs(irqn, irqofs));
    // The vector has to be in place before the line is unmasked, or an interrupt could arrive with
    // the old vector still set.
    pc::setvect(0x72, pc::code_address(&itransfer));
    irq_mask_enable();
    fake_status = 0x08;
    pc::pic_raise(10);
    // A raised line is only pending; the interrupt is delivered at this boundary.
    pc::boundary();
    EXPECT_EQ(bidx, 0);
    EXPECT_EQ(lcount, 1);
    EXPECT_EQ(status_writes, std::vector<uint8_t>{0});
    EXPECT_EQ(pc::pic_in_service(0), 0);
    EXPECT_EQ(pc::pic_in_service(1), 0);
    EXPECT_TRUE(pc::iflag());
}

}  // namespace
