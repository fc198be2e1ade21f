// The UART writer of the live MIDI port, against the emulated MPU-401: the exact port
// sequence of its start and of each event, and what it does where no interface answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <vector>

#include "midi/mpuout.h"
#include "platform/pc/bus.h"
#include "platform/pc/machine.h"
#include "platform/pc/mpu401.h"

namespace {

using msg = std::vector<uint8_t>;
using ev = pc::bus_event;
ev in(uint16_t p, uint8_t v) { return {'i', p, v}; }
ev out(uint16_t p, uint8_t v) { return {'o', p, v}; }

class MpuOut : public ::testing::Test {
  protected:
    std::vector<msg> got;
    void SetUp() override {
        pc::machine_reset();
        pc::mpu401_set_sink([this](const uint8_t* m, std::size_t n) { got.emplace_back(m, m + n); });
    }
    void TearDown() override {
        pc::mpu401_remove();
        pc::mpu401_set_sink(nullptr);
        pc::bus_trace(false);
        unsetenv("MIRELATH_MPU");
    }
};

TEST_F(MpuOut, StartResetsThenEntersUartModeWaitingForEachAcknowledge) {
    pc::mpu401_install(0x330);
    pc::bus_trace(true);
    ASSERT_TRUE(mpustart(0x330));
    // Ready to take the command (DRR clear), the command, an acknowledge waiting (DSR clear),
    // the acknowledge read; the same for UART mode.
    const std::vector<ev> expected = {
        in(0x331, 0xBF), out(0x331, 0xFF), in(0x331, 0x3F), in(0x330, 0xFE),
        in(0x331, 0xBF), out(0x331, 0x3F), in(0x331, 0x3F), in(0x330, 0xFE),
    };
    EXPECT_EQ(pc::bus_trace_log(), expected);
}

TEST_F(MpuOut, EveryEventGoesOutWholeWithItsStatusByte) {
    pc::mpu401_install(0x330);
    ASSERT_TRUE(mpustart(0x330));
    pc::bus_trace(true);
    mpuchannelevent(3, 0x90, 69, 100);
    mpuchannelevent(3, 0x90, 81, 64);  // the same status again: written again
    mpuchannelevent(9, 0x80, 69, 100);
    mpuchannelevent(9, 0xB0, 123, 0);
    std::vector<ev> writes = pc::bus_trace_writes();
    const std::vector<ev> expected = {
        out(0x330, 0x90), out(0x330, 69), out(0x330, 100), out(0x330, 0x90), out(0x330, 81),  out(0x330, 64),
        out(0x330, 0x80), out(0x330, 69), out(0x330, 100), out(0x330, 0xB0), out(0x330, 123), out(0x330, 0),
    };
    EXPECT_EQ(writes, expected);
    // Each byte after a look at the status port.
    const auto& log = pc::bus_trace_log();
    ASSERT_EQ(log.size(), 24u);
    for (size_t i = 0; i < log.size(); i += 2) EXPECT_EQ(log[i], in(0x331, 0xBF)) << i;
    EXPECT_EQ(got, (std::vector<msg>{{0x90, 69, 100}, {0x90, 81, 64}, {0x80, 69, 100}, {0xB0, 123, 0}}));
}

TEST_F(MpuOut, WithoutAnInterfaceStartFailsAndEventsTouchNoPort) {
    // Nothing at 0x330: the ports read 0xFF, so neither "ready" nor "byte waiting" is seen.
    EXPECT_FALSE(mpustart(0x330));
    pc::bus_trace(true);
    mpuchannelevent(0, 0x90, 60, 100);
    EXPECT_TRUE(pc::bus_trace_log().empty());
    // An interface elsewhere is not the one asked for.
    pc::mpu401_install(0x300);
    EXPECT_FALSE(mpustart(0x330));
    EXPECT_TRUE(got.empty());
}

TEST_F(MpuOut, TheBaseComesFromTheEnvironmentInHex) {
    struct Case {
        const char* value;
        uint16_t base;
    };
    const Case cases[] = {{"330", 0x330}, {"300", 0x300}, {"3a0", 0x3A0}, {"", 0},
                          {"33O", 0},     {"0x330", 0},   {"12345", 0}};
    for (const Case& c : cases) {
        setenv("MIRELATH_MPU", c.value, 1);
        EXPECT_EQ(mpubasefromenv(), c.base) << c.value;
    }
    unsetenv("MIRELATH_MPU");
    EXPECT_EQ(mpubasefromenv(), 0);
}

}  // namespace
