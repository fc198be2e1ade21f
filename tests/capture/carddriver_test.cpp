// The two resident-driver calls and the state table's layout.
#include <cstddef>

#include "capture/cardregs.h"
#include "capture_fixture.h"

namespace {

using namespace capture_test;

// The driver owns this table and getstate only hands back a far pointer to it, so the struct has
// to match the driver's bytes exactly; a padding byte anywhere would shift the later fields. The
// length 35 is also what the emulated driver reports in CX.
static_assert(sizeof(tstat) == 35);
static_assert(offsetof(tstat, _audiofilt) == 14);
static_assert(offsetof(tstat, _intrctlr) == 15);
static_assert(offsetof(tstat, _crosschannel) == 18);
static_assert(offsetof(tstat, _samplerate) == 20);
static_assert(offsetof(tstat, _samplecnt) == 22);
static_assert(offsetof(tstat, _spkrtmr) == 24);
static_assert(offsetof(tstat, _tmrctlr) == 26);
static_assert(offsetof(tstat, _mdgroup4) == 34);

// A driver whose answers a test chooses; it also checks that the caller zeroed every register
// the call does not use.
struct fake_answer {
    uint8_t ah;
    uint16_t bx, cx, dx;
};
fake_answer state_answer, channel_answer;
// Accumulates over all calls of a test: one call with a stray register makes it false, and it
// stays false until SetUp sets it again.
bool registers_zero = true;

void fake_driver(pc::registers& r) {
    registers_zero = registers_zero && r.bx == 0 && r.cx == 0 && r.dx == 0 && r.bp == 0 && r.si == 0 && r.di == 0 &&
                     r.ds == 0 && r.es == 0;
    // Any function other than 0xBC02 selects channel_answer here, but the next line returns before
    // it is used unless the function is 0xBC04, so an unknown call leaves the registers as they
    // were.
    const fake_answer& a = r.ax == 0xBC02 ? state_answer : channel_answer;
    if (r.ax != 0xBC02 && r.ax != 0xBC04) return;
    // Only AH carries the answer and AL keeps the function number: 0xBC02 answered with 0x4D comes
    // back as 0x4D02.
    r.ax = static_cast<uint16_t>(a.ah << 8 | (r.ax & 0xFF));
    r.bx = a.bx;
    r.cx = a.cx;
    r.dx = a.dx;
}

class CardDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        power_on(false);
        registers_zero = true;
        pc::bus_trace_clear();
        pc::bus_trace(true);
    }
    void TearDown() override { pc::bus_trace(false); }
};

TEST_F(CardDriverTest, TheCardIsAbsentUnlessBothCallsAnswerWithUsableValues) {
    struct {
        const char* what;
        bool driver;
        fake_answer st, ch;
        uint16_t statlen, dma, irq;
        bool pstate_set, absent;
    } cases[] = {
        {"no driver", false, {}, {}, 0, 0, 0, false, true},
        {"present", true, {0x4D, 0x0010, 35, 0x0060}, {0x4D, 1, 10, 0}, 35, 1, 10, true, false},
        {"DMA channel 0", true, {0x4D, 0x0010, 35, 0x0060}, {0x4D, 0, 10, 0}, 35, 0, 10, true, true},
        {"CX = 0", true, {0x4D, 0x0010, 0, 0x0060}, {0x4D, 1, 10, 0}, 0, 1, 10, true, true},
        {"other length", true, {0x4D, 0x0010, 20, 0x0060}, {0x4D, 3, 5, 0}, 20, 3, 5, true, false},
        {"wrong answer", true, {0x4C, 0x0010, 35, 0x0060}, {0x00, 1, 10, 0}, 0, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        // Removes the hook of the previous row, so that a row without a driver really finds none.
        pc::unhook_intr(0x2F);
        if (c.driver) pc::hook_intr(0x2F, &fake_driver);
        state_answer = c.st;
        channel_answer = c.ch;
        pstate = pc::far<tstat>{};
        // 99 is no expected value in the table, so the rows that expect 0 pass only if the two
        // calls write their results on failure too.
        statlen = 99;
        dmach = irqn = 99;
        getstate(statlen, pstate);
        getdmachan(dmach, irqn);
        EXPECT_EQ(statlen, c.statlen) << c.what;
        EXPECT_EQ(dmach, c.dma) << c.what;
        EXPECT_EQ(irqn, c.irq) << c.what;
        if (c.pstate_set) {
            // BX holds the offset and DX the segment, in the order of the far pointer's fields:
            // 0x0060:0x0010.
            EXPECT_EQ(pstate, (pc::far<tstat>{0x0010, 0x0060})) << c.what;
        } else {
            EXPECT_TRUE(pstate.null()) << c.what;
        }
        // The start-up test of the main program.
        EXPECT_EQ(dmach == 0 || statlen == 0, c.absent) << c.what;
    }
    EXPECT_TRUE(registers_zero);
    EXPECT_TRUE(pc::bus_trace_log().empty());  // nothing of the card is touched
}

TEST_F(CardDriverTest, TheEmulatedDriverAnswersBothCalls) {
    pc::card_install(pc::card_options{3, 7}, nullptr);
    pc::resdriver_install(3, 7);
    getstate(statlen, pstate);
    getdmachan(dmach, irqn);
    EXPECT_EQ(statlen, 35);
    EXPECT_EQ(pstate, (pc::far<tstat>{pc::resdriver_table_ofs, pc::resdriver_table_seg}));
    EXPECT_EQ(pstate->_audiofilt, pc::card_poweron_filter);
    EXPECT_EQ(pstate->_crosschannel, pc::card_poweron_channel);
    EXPECT_EQ(dmach, 3);
    EXPECT_EQ(irqn, 7);
    // The filter and channel values above came from the driver's table in memory, so reading them
    // caused no port access.
    EXPECT_TRUE(pc::bus_trace_log().empty());
    pc::resdriver_remove();
    pc::card_remove();
}

TEST(FilterTableTest, DefaultEntrySelects8900HzWithCode0x11) {
    EXPECT_EQ(cfiltval[4].fr, 8900);
    EXPECT_EQ(cfiltval[4].cd, 0x11);
    // Entry 0 is a filler, so that i indexes these arrays and cfiltval alike.
    const int32_t fr[] = {0, 17897, 15000, 11900, 8900, 5965, 2980};
    const uint8_t cd[] = {0, 0x01, 0x02, 0x09, 0x11, 0x19, 0x04};
    for (int i = 1; i <= maxfilt; ++i) {
        EXPECT_EQ(cfiltval[i].fr, fr[i]);
        EXPECT_EQ(cfiltval[i].cd, cd[i]);
        // A code must stay inside the filter-select bits because it shares its register with the
        // control bits: 0xD1 in the start-up trace is code 0x11 with 0x80 and 0x40 added.
        EXPECT_EQ(cfiltval[i].cd & ~mfilter_select, 0);
    }
}

}  // namespace
