// The sample clock, the block counter, and the start, pause, resume and stop of the card, as
// the port writes they make.
#include <cstring>

#include "capture/cardregs.h"
#include "capture_fixture.h"
#include "platform/pc/card.h"
#include "platform/pc/exitchain.h"

namespace {

// The program's figure for the card's timer clock is the emulated card's.
static_assert(master_rate == static_cast<int32_t>(pc::card_timer_clock));

using namespace capture_test;

TEST(SampleClockTest, SetrateLoadsMasterRateDivRateWithTheGateClosed) {
    struct {
        int32_t rate;
        // The quotient is truncated, not rounded: 1193180 / 2000 = 596.59 gives 596, and 1193180 /
        // 176000 = 6.78 gives 6.
        uint16_t interval;
    } cases[] = {{2000, 596}, {176000, 6}, {16000, 74}, {2200, 542}};
    for (const auto& c : cases) {
        power_on(true);
        // Sets the gate bit 0x40 beforehand, so that its clearing shows as 0xD1 becoming 0x91.
        // setrate leaves the gate closed; opening it again is the caller's job.
        pc::bus_write(0x0B8A, 0xD1);
        // Static, because traced takes a plain function pointer and only a lambda without captures
        // converts to one.
        static int32_t r;
        r = c.rate;
        const auto t = traced([] { setrate(r); });
        // The interval goes out low byte first through the same port: 596 is 0x0254, so 0x54 and
        // then 0x02.
        const std::vector<ev> want = {in(0x0B8A, 0xD1), out(0x0B8A, 0x91), out(0x138B, 0x36),
                                      out(0x1388, c.interval & 0xFF), out(0x1388, c.interval >> 8)};
        EXPECT_EQ(t, want) << c.rate << "\n" << describe(t);
    }
}

// Records, for every port write, whether interrupts were enabled.
struct flagged {
    uint16_t port;
    uint8_t value;
    bool iflag;
    friend bool operator==(const flagged& a, const flagged& b) {
        return a.port == b.port && a.value == b.value && a.iflag == b.iflag;
    }
};
std::vector<flagged> flagged_writes;
// Gives the filter register both control bits, 0x80 and 0x40, so the trace shows that setbufcnt
// clears 0x80 and keeps 0x40.
uint8_t flag_read(void*, uint16_t port) { return port == 0x0B8A ? 0xD1 : 0xFF; }
// Samples the interrupt flag at the moment of the write; looking at it after the call would only
// show its restored state.
void flag_write(void*, uint16_t port, uint8_t v) { flagged_writes.push_back({port, v, pc::iflag()}); }

TEST(SampleClockTest, SetbufcntLoadsTheCountWithInterruptsDisabled) {
    // No card is installed, so the recording device alone answers at the ports it claims below.
    power_on(false);
    const pc::port_device d{&flag_read, &flag_write, nullptr};
    pc::bus_claim(0x0B8A, 0x0B8A, d);
    pc::bus_claim(0x1389, 0x138B, d);
    flagged_writes.clear();
    const auto t = traced([] { setbufcnt(256); });
    // 256 is 0x0100, sent as 0x00 and then 0x01. Both halves pass through port 0x1389, so nothing
    // may come between them, which is why the flag is checked at each write.
    EXPECT_EQ(t, (std::vector<ev>{in(0x0B8A, 0xD1), out(0x0B8A, 0x51), out(0x138B, 0x74), out(0x1389, 0x00),
                                  out(0x1389, 0x01)}))
        << describe(t);
    EXPECT_EQ(flagged_writes,
              (std::vector<flagged>{
                  {0x0B8A, 0x51, false}, {0x138B, 0x74, false}, {0x1389, 0x00, false}, {0x1389, 0x01, false}}));
    // The flag has to be on again when setbufcnt returns, or the program would go on without
    // interrupts.
    EXPECT_TRUE(pc::iflag());
}

class CardStartTest : public ::testing::Test {
  protected:
    // discover_card has to follow power_on and precede start_capture: it fills in the channel, the
    // line, the vector offset and the saved-state block that the start and stop code work with.
    void start(uint16_t dma = 1, uint16_t irq = 10) {
        power_on(true, dma, irq);
        discover_card();
    }
    // Serves as a recognisable earlier entry of the exit chain, so a test can see it being saved
    // and put back.
    static void no_exit() {}
};

TEST_F(CardStartTest, StartCaptureMakesTheNineteenStepsInOrder) {
    start();
    pc::exitproc = &no_exit;
    const auto t = traced(&start_capture);
    // psavestate took the first 40 bytes of the heap at 0x20000; the ring follows at 0x20028.
    ASSERT_EQ(pdma.lin(), 0x20028u);
    // In step 13 the ring's address 0x20028 is split into page 0x02 and offset 0x0028, and the
    // count is 0x1FFF, one less than the ring's 8192 bytes (npts 4096 times nbytes 2). The card's
    // DMA bits are set in steps 15 and 16 only after the controller is programmed, and interrupts
    // are enabled at the card last, once the line is unmasked.
    const std::vector<ev> want = {
        out(0x0B8B, 0x00), out(0x0B89, 0x00),                                                     // 1, 2
        in(0x0B8A, 0x21), out(0x0B8A, 0x21), out(0x138B, 0x36),                                   // 9: setrate(16000)
        out(0x1388, 74), out(0x1388, 0), in(0x0B8A, 0x21), out(0x0B8A, 0x21), out(0x138B, 0x74),  // 10: setbufcnt(256)
        out(0x1389, 0x00), out(0x1389, 0x01), in(0x0B8A, 0x21),                                   // 11
        out(0x0B8A, 0x51),                                                                        // 12
        out(0x0F8A, 0x89), out(0x0A, 5), out(0x83, 0x02), out(0x0C, 0),                           // 13: setupdma
        out(0x02, 0x28), out(0x02, 0x00), out(0x03, 0xFF), out(0x03, 0x1F), out(0x0B, 0x55), out(0x0A, 1),
        // 14: the sample-size register shares its port with the buffer counter, so it holds
        // the count's high byte; the lone byte written back leaves the count alone.
        in(0x1389, 0x01), out(0x1389, 0x01), out(0x0F8A, 0xA0),  // 15
        out(0x0F8A, 0xE0),                                       // 16
        out(0x0B8A, 0xD1),                                       // 17
        in(0xA1, 0x8D), out(0xA1, 0x89),                         // 18
        out(0x0B8B, 0x08),                                       // 19
    };
    EXPECT_EQ(t, want) << describe(t);
    EXPECT_EQ(pdmaxfer, pdma);
    EXPECT_EQ(pc::getvect(0x72), pc::code_address(&itransfer));
    EXPECT_EQ(newintvect, pc::code_address(&itransfer));
    // stopall goes to the head of the exit chain and the former head is kept in savedexit, from
    // where it can be put back.
    EXPECT_EQ(pc::exitproc, &stopall);
    EXPECT_EQ(savedexit, &no_exit);
    // The saved copy must hold the value from before the start, while the driver's table follows
    // what was written since: 0x21 here against 0xD1 below.
    EXPECT_EQ(psavestate->_audiofilt, 0x21);
    EXPECT_EQ(psavestate->_crosschannel, pc::card_poweron_channel);
    EXPECT_EQ(pstate->_audiofilt, 0xD1);
    EXPECT_EQ(pstate->_crosschannel, 0xE0);
    EXPECT_EQ(pstate->_samplecnt, 1);  // m816 clear: 8-bit samples
    // Nothing in this test runs the exit chain, so stopall is unhooked by hand rather than left
    // behind.
    pc::exitproc = nullptr;
}

TEST_F(CardStartTest, PauseAndResumeGoThroughTheTable) {
    start();
    start_capture();
    pc::exitproc = nullptr;
    // Changed while the card runs: pausing does not touch the timer, so the new rate takes effect
    // in resume_capture, which loads the timer again.
    samplerate = 11025;
    const auto p = traced(&pause_capture);
    // Pausing clears one bit in each mirrored register, the gate (0xD1 to 0x91) and the DMA enable
    // (0xE0 to 0x60), and then turns the card's interrupts off. Resuming sets the same bits again,
    // but only after the timer is loaded, because setrate closes the gate.
    EXPECT_EQ(p, (std::vector<ev>{out(0x0B8A, 0x91), out(0x0F8A, 0x60), out(0x0B8B, 0x00)})) << describe(p);
    EXPECT_EQ(pstate->_audiofilt, 0x91);
    EXPECT_EQ(pstate->_crosschannel, 0x60);
    const auto r = traced(&resume_capture);
    // 2 x 11025 = 22050 timer periods a second: 1193180 div 22050 = 54.
    EXPECT_EQ(r, (std::vector<ev>{in(0x0B8A, 0x91), out(0x0B8A, 0x91), out(0x138B, 0x36), out(0x1388, 54),
                                  out(0x1388, 0), out(0x0B8A, 0xD1), out(0x0F8A, 0xE0), out(0x0B8B, 0x08)}))
        << describe(r);
}

// Stands in for the two mirrored registers of the card: reads 0 whatever was written, so a
// value derived from the port instead of the table shows.
std::vector<ev> mirrored_writes;
uint8_t reads_zero(void*, uint16_t) { return 0x00; }
void log_write(void*, uint16_t port, uint8_t v) { mirrored_writes.push_back(out(port, v)); }

TEST_F(CardStartTest, TheMirroredRegistersAreWrittenFromTheTableAndOnlyItsThreeFieldsChange) {
    start();
    const pc::port_device d{&reads_zero, &log_write, nullptr};
    pc::bus_claim(afiltercon, afiltercon, d);
    pc::bus_claim(achannel_controll, achannel_controll, d);
    // Taken after discover_card and before the start, so that the comparison at the end covers
    // whatever the start, the pause and the resume did to the table.
    uint8_t before[35];
    std::memcpy(before, pstate.get(), 35);
    mirrored_writes.clear();
    start_capture();
    pc::exitproc = nullptr;
    pause_capture();
    resume_capture();
    const std::vector<ev> want = {
        out(afiltercon, 0x00),  // setrate and setbufcnt: the port's own value, gate cleared
        out(afiltercon, 0x00),        out(afiltercon, 0x51),  // 12
        out(achannel_controll, 0x89),                         // setupdma: the table's 0x09 with DMA enabled
        out(achannel_controll, 0xA0),                         // 15
        out(achannel_controll, 0xE0),                         // 16
        out(afiltercon, 0xD1),                                // 17
        out(afiltercon, 0x91),                                // pause
        out(achannel_controll, 0x60), out(afiltercon, 0x00),  // resume: setrate, then the table
        out(afiltercon, 0xD1),        out(achannel_controll, 0xE0),
    };
    EXPECT_EQ(mirrored_writes, want) << describe(mirrored_writes);
    EXPECT_EQ(psavestate->_audiofilt, 0x00);  // step 11 reads the port
    const uint8_t* after = reinterpret_cast<const uint8_t*>(pstate.get());
    for (int i = 0; i < 35; ++i) {
        // These are the bytes allowed to change: 14 is _audiofilt, 18 is _crosschannel, and 22 and
        // 23 are the two halves of _samplecnt.
        if (i == 14 || i == 18 || i == 22 || i == 23) continue;
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(pstate->_audiofilt, 0xD1);
    EXPECT_EQ(pstate->_crosschannel, 0xE0);
}

TEST_F(CardStartTest, StopallRestoresVectorMaskAndTwoRegistersAndTakesItselfOffTheChain) {
    // Has to outlive the loop, since stopall tries to start the mixer utility in each round and
    // the expected console text depends on its not being found.
    NoMixerUtility here;
    struct {
        uint16_t irq, mask_port;
        uint8_t mask_before, mask_running;
    } cases[] = {{10, 0xA1, 0x8D, 0x89}, {5, 0x21, 0xB8, 0x98}, {7, 0x21, 0xB8, 0x38}};
    for (const auto& c : cases) {
        start(1, c.irq);
        // Read before start_capture replaces it. irqofs is a byte offset into the vector table
        // with four bytes to a vector: 0x1C8 / 4 = 0x72.
        const pc::farptr old = pc::getvect(static_cast<uint8_t>(irqofs / 4));
        pc::exitproc = &no_exit;
        start_capture();
        EXPECT_EQ(pc::inb(c.mask_port), c.mask_running);
        // Drops earlier output, so that the comparison below sees the text of stopall alone.
        host::console_output_clear();
        const auto t = traced(&stopall);
        // The DMA channel is stopped and the line masked before the card's registers are put back.
        // The 5 is the mask bit 4 plus channel 1, and 0xFF becomes 0xFC because the speaker is
        // switched off by clearing the two low bits of port 0x61.
        const std::vector<ev> want = {
            out(0x0A, 5),  // killdma(1)
            in(c.mask_port, c.mask_running),
            out(c.mask_port, c.mask_before),
            out(0x0B8A, 0x21),
            out(0x0F8A, pc::card_poweron_channel),  // saved registers
            in(0x61, 0xFF),
            out(0x61, 0xFC),  // speaker off
        };
        EXPECT_EQ(t, want) << c.irq << "\n" << describe(t);
        EXPECT_EQ(pc::getvect(static_cast<uint8_t>(irqofs / 4)), old);
        EXPECT_EQ(pc::exitproc, &no_exit);
        // The mixer utility's "reset" is the last thing, visible on the text screen.
        EXPECT_EQ(host::console_output(), "dos error 2 executing pas *\n");
    }
}

TEST_F(CardStartTest, TheRingFailureEndsTheRunWithItsMessageAndStatusOne) {
    // 4000 bytes are enough for the 40 that psavestate takes but not for the ring's 8192, so
    // start_capture fails at its allocation and nowhere earlier.
    power_on(true, 1, 10, pc::default_heap_base, 4000);
    discover_card();
    const pc::farptr old = pc::getvect(0x72);
    pc::bus_trace_clear();
    pc::bus_trace(true);
    const int code = pc::run_program([] { start_capture(); });
    pc::bus_trace(false);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(host::console_output(), "not enough memory ! I only needed 4K ! \n");
    // The run ends after steps 1 and 2: no timer, DMA or interrupt controller port was written,
    // and the checks below show that neither the vector nor the exit chain was changed.
    EXPECT_EQ(pc::bus_trace_log(), (std::vector<ev>{out(0x0B8B, 0), out(0x0B89, 0)}));
    EXPECT_EQ(pc::getvect(0x72), old);
    EXPECT_EQ(pc::exitproc, nullptr);
}

TEST_F(CardStartTest, AWordDmaChannelProgramsNothingAndTheRingStaysSilent) {
    // The warning is written during start, before start_capture is called, so standard error is
    // captured around that call.
    testing::internal::CaptureStderr();
    start(5, 10);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("capture will receive no samples"), std::string::npos) << err;
    EXPECT_EQ(dmach, 5);
    const auto t = traced(&start_capture);
    pc::exitproc = nullptr;
    for (const auto& e : t) {
        // The ranges are the first DMA controller, the page registers and the second controller; a
        // single access to any of them would mean that the channel was being programmed.
        EXPECT_FALSE(e.port < 0x20 || (e.port >= 0x80 && e.port <= 0x8F) || (e.port >= 0xC0 && e.port <= 0xDF))
            << describe({e});
    }
    EXPECT_EQ(pstate->_crosschannel, 0xE0);          // DMA on at the card, but no channel behind it
    for (int i = 0; i < 20000; ++i) pc::boundary();  // 2.5 s
    EXPECT_EQ(lcount, 0);
    for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(pc::peekb(pdma.lin() + i), 0) << i;
}

}  // namespace
