// The MPU-401 UART, driven through its two ports only, with a test sink for the messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/diag.h"
#include "platform/pc/machine.h"
#include "platform/pc/mpu401.h"

namespace {

using msg = std::vector<uint8_t>;
using ev = pc::bus_event;
// Builds an expected trace entry for a read, where v is the value the port returned.
ev in(uint16_t p, uint8_t v) { return {'i', p, v}; }
ev out(uint16_t p, uint8_t v) { return {'o', p, v}; }

class Mpu401Test : public ::testing::Test {
  protected:
    // One entry per call of the sink, in order, so a test sees both the bytes and where one
    // message ends and the next begins.
    std::vector<msg> got;

    // Also called directly by the table test to get a fresh interface for each case, so it must be
    // able to run again without TearDown in between.
    void SetUp() override {
        got.clear();
        pc::machine_reset();
        // The lambda holds this and copies the n bytes into a vector of its own, so got does not
        // depend on the buffer behind m after the call.
        pc::mpu401_set_sink([this](const uint8_t* m, std::size_t n) { got.emplace_back(m, m + n); });
        // Needed after the reset, since a fresh machine has nothing at these ports.
        pc::mpu401_install();
    }
    void TearDown() override {
        pc::mpu401_remove();
        // The sink points into this fixture, which is destroyed after the test, so it must not
        // stay registered.
        pc::mpu401_set_sink(nullptr);
    }
    // What a driver does: reset, read the acknowledge, enter UART mode, read the acknowledge.
    static void enter_uart(uint16_t base = 0x330) {
        pc::outb(base + 1, 0xFF);
        // Takes the 0xFE acknowledge off the data port. Left unread, it would keep the status at
        // 0x3F, and a test that checks for 0xBF would fail.
        pc::inb(base);
        pc::outb(base + 1, 0x3F);
        pc::inb(base);
    }
    static void send(const msg& bytes) {
        // Writes to 0x330 whatever base the interface has, so a test that moves it has to write
        // its bytes itself.
        for (uint8_t b : bytes) pc::outb(0x330, b);
    }
};

TEST_F(Mpu401Test, ResetAndEnterUartAreAcknowledgedOnTheDataPort) {
    pc::bus_trace(true);
    pc::inb(0x331);         // idle: may write, nothing to read
    pc::outb(0x331, 0xFF);  // reset
    pc::inb(0x331);         // the acknowledge waits
    pc::inb(0x330);
    pc::inb(0x331);         // taken
    pc::outb(0x331, 0x3F);  // UART mode
    pc::inb(0x331);
    pc::inb(0x330);
    pc::inb(0x331);
    const std::vector<ev> want = {
        in(0x331, 0xBF),  out(0x331, 0xFF), in(0x331, 0x3F), in(0x330, 0xFE), in(0x331, 0xBF),
        out(0x331, 0x3F), in(0x331, 0x3F),  in(0x330, 0xFE), in(0x331, 0xBF),
    };
    EXPECT_EQ(pc::bus_trace_log(), want);
}

TEST_F(Mpu401Test, CommandsInUartModeAreIgnoredExceptReset) {
    enter_uart();
    pc::outb(0x331, 0x3F);  // again: ignored, no acknowledge
    pc::outb(0x331, 0xAC);  // an intelligent-mode request: ignored
    EXPECT_EQ(pc::inb(0x331), 0xBF);
    // Arrives at the sink, which shows that the two ignored commands did not end UART mode.
    send({0x90, 60, 100});
    pc::outb(0x331, 0xFF);  // reset leaves UART mode, acknowledged
    EXPECT_EQ(pc::inb(0x331), 0x3F);
    EXPECT_EQ(pc::inb(0x330), 0xFE);
    send({0x90, 61, 100});  // no longer MIDI
    EXPECT_EQ(got, (std::vector<msg>{{0x90, 60, 100}}));
}

TEST_F(Mpu401Test, BytesWrittenOutsideUartModeAreNotPassedOn) {
    send({0x90, 60, 100});
    pc::outb(0x331, 0xFF);
    pc::inb(0x330);
    send({0x90, 60, 100});
    EXPECT_TRUE(got.empty());
    // The half message written before UART mode is not the start of one after it.
    pc::outb(0x331, 0x3F);
    pc::inb(0x330);
    // 64 is a data byte with no status before it in this mode, so it is dropped, and 0x80 starts
    // the one message delivered. The 0x90 sent earlier must not serve as running status.
    send({64, 0x80, 60, 0});
    EXPECT_EQ(got, (std::vector<msg>{{0x80, 60, 0}}));
}

TEST_F(Mpu401Test, MessagesAreAssembledAndHandedOnWhole) {
    struct {
        const char* what;
        msg bytes;
        std::vector<msg> want;
    } cases[] = {
        {"note on and off", {0x90, 60, 100, 0x80, 60, 0}, {{0x90, 60, 100}, {0x80, 60, 0}}},
        {"running status", {0x91, 60, 100, 62, 90, 60, 0}, {{0x91, 60, 100}, {0x91, 62, 90}, {0x91, 60, 0}}},
        {"program and pressure take one data byte", {0xC2, 5, 7, 0xD2, 40}, {{0xC2, 5}, {0xC2, 7}, {0xD2, 40}}},
        {"realtime inside a message and between",
         {0x90, 0xF8, 60, 0xFA, 100, 0xFC, 61, 0xFE, 101},
         {{0xF8}, {0xFA}, {0x90, 60, 100}, {0xFC}, {0xFE}, {0x90, 61, 101}}},
        {"system exclusive to its end, realtime within",
         {0xF0, 0x7E, 0x7F, 0xF8, 0x09, 0x01, 0xF7},
         {{0xF8}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}},
        {"system common cancels running status",
         {0xB0, 7, 100, 0xF2, 0x10, 0x20, 7, 90, 0xF6},
         {{0xB0, 7, 100}, {0xF2, 0x10, 0x20}, {0xF6}}},
        {"data with no status is dropped", {60, 100, 0x90, 60, 100}, {{0x90, 60, 100}}},
        {"a status cuts a system exclusive short", {0xF0, 0x43, 0x10, 0x90, 60, 100}, {{0x90, 60, 100}}},
        {"a status cuts a channel message short", {0x90, 60, 0x80, 60, 0}, {{0x80, 60, 0}}},
    };
    for (const auto& c : cases) {
        SetUp();
        enter_uart();
        send(c.bytes);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST_F(Mpu401Test, EachMessageArrivesAsItsLastByteIsWritten) {
    enter_uart();
    pc::outb(0x330, 0x90);
    pc::outb(0x330, 60);
    EXPECT_TRUE(got.empty());
    pc::outb(0x330, 100);
    EXPECT_EQ(got.size(), 1u);
    // A realtime byte is a whole message by itself, so it needs no data bytes to be handed on.
    pc::outb(0x330, 0xF8);
    EXPECT_EQ(got.size(), 2u);
}

// The interface stands beside the machine the program is timed on: talking to it takes no time,
// whatever is said, while any other port access is an instruction boundary.
TEST_F(Mpu401Test, ItsPortsTakeNoTime) {
    const uint64_t step = pc::clock_step_ns();
    ASSERT_GT(step, 0u);
    const struct {
        const char* what;
        void (*talk)();
    } cases[] = {
        {"reset and UART mode", [] { enter_uart(); }},
        {"status polls",
         [] {
             for (int i = 0; i < 100; ++i) pc::inb(0x331);
         }},
        {"a message",
         [] {
             send({0x90, 60, 100, 0x80, 60, 100});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = pc::clock_now_ns();
        c.talk();
        EXPECT_EQ(pc::clock_now_ns(), before);
        pc::inb(0x300);  // an unclaimed port is a boundary as any other
        EXPECT_EQ(pc::clock_now_ns(), before + step);
    }
    EXPECT_EQ(got, (std::vector<msg>{{0x90, 60, 100}, {0x80, 60, 100}}));
}

TEST_F(Mpu401Test, NotInstalledItsPortsReadFFAndTakeNothing) {
    pc::mpu401_remove();
    EXPECT_EQ(pc::inb(0x330), 0xFF);
    EXPECT_EQ(pc::inb(0x331), 0xFF);
    // The reads in here return 0xFF instead of an acknowledge, and enter_uart does not look at
    // them, so it finishes without an interface.
    enter_uart();
    send({0x90, 60, 100});
    EXPECT_TRUE(got.empty());
    pc::machine_reset();  // a fresh machine has no interface either
    EXPECT_EQ(pc::inb(0x331), 0xFF);
}

TEST_F(Mpu401Test, ABaseElsewhereMovesBothPorts) {
    // Installed again without a remove first: the interface moves, and the old ports go back to
    // reading 0xFF.
    pc::mpu401_install(0x300);
    EXPECT_EQ(pc::inb(0x331), 0xFF);
    EXPECT_EQ(pc::inb(0x301), 0xBF);
    enter_uart(0x300);
    pc::outb(0x300, 0xC0);
    pc::outb(0x300, 3);
    EXPECT_EQ(got, (std::vector<msg>{{0xC0, 3}}));
}

TEST_F(Mpu401Test, AnUndecodedWriteLeavesATraceLine) {
    std::vector<std::string> lines;
    pc::diag_set_sink([&](pc::diag_kind k, const std::string& l) {
        if (k == pc::diag_kind::trace) lines.push_back(l);
    });
    pc::outb(0x330, 0x90);  // not in UART mode
    // The sink refers to the local lines, so it is taken off before they go out of scope.
    pc::diag_set_sink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"mpu401: write 0x90 to port 0x0330 not decoded"}));
}

}  // namespace
