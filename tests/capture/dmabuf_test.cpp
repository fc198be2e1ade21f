// The ring's 64 KiB rule on the emulated heap, and the 8237 programming.
#include "capture_fixture.h"

namespace {

using namespace capture_test;

// Checks where getdmabuf places the ring on small emulated heaps, then which ports setupdma and
// killdma write, and finally that both parts work together when bytes are transferred. The DMA
// address counter does not carry into the page register, so a ring may not cross a 64 KiB
// boundary. A heap at 0x1F000 would put 8192 bytes across 0x20000; getdmabuf fills the 4096 bytes
// below with a scrap, takes the ring at 0x20000 and frees the scrap. With 10000 bytes this fails,
// since both need 12288.
TEST(DmaBufTest, TheRingIsPlacedInsideOne64KiBPage) {
    struct {
        const char* what;
        uint16_t heap_base;  // paragraph
        uint32_t heap_bytes;
        uint16_t size;
        bool ok;
        uint32_t at;  // linear address of the ring
    } cases[] = {
        {"first trial crosses a page boundary", 0x1F00, 100000, 8192, true, 0x20000},
        {"first trial ends exactly on a boundary", 0x1E00, 100000, 8192, true, 0x20000},
        {"first trial starts on a boundary", 0x2000, 100000, 8192, true, 0x20000},
        {"inside a page", 0x2100, 100000, 8192, true, 0x21000},
        {"starts on a boundary, one byte short of a page", 0x3000, 100000, 65535, true, 0x30000},
        {"heap smaller than the ring", 0x2000, 4000, 8192, false, 0},
        {"room for the ring, not for scrap and ring", 0x1F00, 10000, 8192, false, 0},
    };
    for (const auto& c : cases) {
        pc::machine_reset(c.heap_base, c.heap_bytes);
        pc::farptr p;
        EXPECT_EQ(getdmabuf(c.size, p), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(p.lin(), c.at) << c.what;
            // The comparison is strict: a ring at 0x1E000 would give 0xE000 + 0x2000 = 65536 and
            // is moved, although its last byte lies inside the page.
            EXPECT_LT((p.lin() & 0xFFFF) + c.size, 65536u) << c.what;
        }
        // Every scrap is given back; only the ring stays allocated.
        EXPECT_EQ(pc::memavail(), pc::heap_size() - (c.ok ? (c.size + 7u) / 8 * 8 : 0)) << c.what;
    }
}

TEST(DmaBufTest, TheScrapFillsTheRejectedPlaceUpToTheBoundaryAndIsFreedAgain) {
    pc::machine_reset(0x1E00, 100000);
    pc::farptr p;
    ASSERT_TRUE(getdmabuf(8192, p));
    EXPECT_EQ(p.lin(), 0x20000u);
    // The space below the boundary is free again and lowest-fit hands it out first.
    pc::farptr q;
    // The hole is exactly 0x2000 bytes, so a scrap still allocated would push this block above the
    // ring.
    ASSERT_TRUE(pc::getmem(q, 0x2000));
    EXPECT_EQ(q.lin(), 0x1E000u);
}

TEST(DmaBufTest, SetupdmaProgramsChannelsZeroToThreeOnTheFirstController) {
    // The ports of each channel: page, address, count; mask, mode and flip-flop are shared.
    const uint16_t ports[4][3] = {{0x87, 0x00, 0x01}, {0x83, 0x02, 0x03}, {0x81, 0x04, 0x05}, {0x82, 0x06, 0x07}};
    for (uint16_t ch = 0; ch < 4; ++ch) {
        power_on(false);
        // Without a driver the test places the table itself, at linear 0x600.
        pc::far<tstat> st{0x0000, 0x0060};
        st->_crosschannel = 0x09;
        const pc::farptr at{0x0008, 0x2A3F};  // linear 0x2A3F8
        pc::bus_trace_clear();
        pc::bus_trace(true);
        setupdma(st, 8192, at, ch);
        pc::bus_trace(false);
        // The channel is masked first and unmasked last, so it cannot run on a half-loaded
        // address. The write to 0x0C resets the flip-flop, which makes the next byte the low one:
        // 0xA3F8 goes out as 0xF8, 0xA3. Mode 0x54 plus the channel means single transfers into
        // memory with automatic reload.
        const std::vector<ev> want = {
            out(0x0F8A, 0x89),
            out(0x0A, static_cast<uint8_t>(ch + 4)),
            out(ports[ch][0], 0x02),
            out(0x0C, 0x00),
            out(ports[ch][1], 0xF8),
            out(ports[ch][1], 0xA3),
            out(ports[ch][2], 0xFF),  // 8191: low byte 0xFF, high byte 0x1F
            out(ports[ch][2], 0x1F),
            out(0x0B, static_cast<uint8_t>(0x54 + ch)),
            out(0x0A, static_cast<uint8_t>(ch)),
        };
        EXPECT_EQ(pc::bus_trace_log(), want) << ch << "\n" << describe(pc::bus_trace_log());
        EXPECT_EQ(st->_crosschannel, 0x89);
    }
}

TEST(DmaBufTest, SetupdmaWritesNothingForChannelsAboveThree) {
    for (uint16_t ch : {4, 5, 6, 7, 8, 200}) {
        power_on(false);
        pc::far<tstat> st{0x0000, 0x0060};
        st->_crosschannel = 0x09;
        pc::bus_trace_clear();
        pc::bus_trace(true);
        setupdma(st, 8192, pc::farptr{0, 0x2000}, ch);
        pc::bus_trace(false);
        EXPECT_TRUE(pc::bus_trace_log().empty()) << ch;
        // The table is left alone too, so the refusal comes before the DMA bit is set.
        EXPECT_EQ(st->_crosschannel, 0x09) << ch;
    }
}

// Unlike setupdma, killdma also serves channels 4 to 7: channel 5 is number 1 on the second
// controller, so 4 + 1 = 5 goes to 0xD4.
TEST(DmaBufTest, KilldmaMasksTheChannelOnItsController) {
    const ev want[8] = {out(0x0A, 4), out(0x0A, 5), out(0x0A, 6), out(0x0A, 7),
                        out(0xD4, 4), out(0xD4, 5), out(0xD4, 6), out(0xD4, 7)};
    for (uint16_t ch = 0; ch < 8; ++ch) {
        power_on(false);
        pc::bus_trace_clear();
        pc::bus_trace(true);
        killdma(ch);
        pc::bus_trace(false);
        EXPECT_EQ(pc::bus_trace_log(), std::vector<ev>{want[ch]}) << ch;
    }
}

TEST(DmaBufTest, AProgrammedChannelFillsTheRingFromTheCard) {
    power_on(false);
    pc::farptr p;
    ASSERT_TRUE(getdmabuf(8192, p));
    pc::far<tstat> st{0x0000, 0x0060};
    setupdma(st, 8192, p, 1);
    // Three bytes more than the ring holds. The pattern repeats every 251 bytes, which does not
    // divide 8192, so a refilled place differs: offset 0 held 0 and now holds 160.
    for (int i = 0; i < 8192 + 3; ++i) ASSERT_TRUE(pc::dma_transfer_byte(1, static_cast<uint8_t>(i % 251)));
    EXPECT_EQ(pc::peekb(p.lin() + 8191), 8191 % 251);
    EXPECT_EQ(pc::peekb(p.lin() + 0), 8192 % 251);  // refilled from the start
    EXPECT_EQ(pc::peekb(p.lin() + 2), 8194 % 251);
    // The first byte the second round did not reach.
    EXPECT_EQ(pc::peekb(p.lin() + 3), 3);
    // The reload came in time: nothing was written past the ring.
    EXPECT_EQ(pc::peekb(p.lin() + 8192), 0);
}

}  // namespace
