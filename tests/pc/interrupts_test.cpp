#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic.h"

namespace {

std::vector<int> handled;

void handler_a() {
    handled.push_back(10);
    pc::outb(0xA0, 0x20);
    pc::outb(0x20, 0x20);
}

void handler_b() {
    handled.push_back(7);
    pc::outb(0x20, 0x20);
}

// When each IRQ 7 was taken: its handler installed and the line unmasked.
std::vector<uint64_t> seen;

void record_irq7() {
    seen.clear();
    pc::setvect(0x0F, pc::code_address(+[] {
                    seen.push_back(pc::clock_now_ns());
                    pc::outb(0x20, 0x20);
                }));
    pc::outb(0x21, 0x38);
}

class Interrupts : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::machine_reset();
        handled.clear();
    }
};

TEST_F(Interrupts, UnclaimedPortsAndTrace) {
    pc::bus_trace(true);
    EXPECT_EQ(pc::inb(0x300), 0xFF);
    pc::outb(0x300, 0x12);
    pc::outb(0x21, 0xFE);
    EXPECT_EQ(pc::inb(0x21), 0xFE);
    const std::vector<pc::bus_event> expect{
        {'i', 0x300, 0xFF}, {'o', 0x300, 0x12}, {'o', 0x21, 0xFE}, {'i', 0x21, 0xFE}};
    EXPECT_EQ(pc::bus_trace_log(), expect);
    EXPECT_EQ(pc::bus_trace_writes().size(), 2u);
}

TEST_F(Interrupts, BiosMasksAndVectorTable) {
    EXPECT_EQ(pc::inb(0x21), 0xB8);
    const pc::farptr h = pc::code_address(&handler_b);
    pc::setvect(0x0F, h);
    EXPECT_EQ(pc::peekw(0x3C), h.ofs);
    EXPECT_EQ(pc::peekw(0x3E), h.seg);
    EXPECT_EQ(pc::code_at(pc::getvect(0x0F)), &handler_b);
    EXPECT_EQ(pc::code_address(&handler_b), h);  // one address per procedure
}

TEST_F(Interrupts, DeliveredOnlyWhenUnmaskedAndFlagSet) {
    pc::setvect(0x0F, pc::code_address(&handler_b));
    pc::pic_raise(7);
    pc::boundary();
    EXPECT_TRUE(handled.empty());  // line 7 masked at power-on
    pc::outb(0x21, 0x38);
    EXPECT_EQ(handled, std::vector<int>{7});
    EXPECT_EQ(pc::pic_in_service(0), 0);  // the handler's end of interrupt
    pc::cli();
    pc::pic_raise(7);
    pc::boundary();
    EXPECT_EQ(handled.size(), 1u);
    pc::sti();
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(Interrupts, SecondControllerThroughTheCascade) {
    pc::setvect(0x72, pc::code_address(&handler_a));  // line 10
    pc::outb(0xA1, 0x89);                             // unmask line 10
    pc::pic_raise(10);
    pc::boundary();
    EXPECT_EQ(handled, std::vector<int>{10});
    EXPECT_EQ(pc::pic_eoi_count(1), 1);
    EXPECT_EQ(pc::pic_eoi_count(0), 1);
    EXPECT_EQ(pc::pic_in_service(0) | pc::pic_in_service(1), 0);
}

// Initialisation as a BIOS does it (the program itself never initialises the controllers, it
// only masks and acknowledges): ICW1 on the command port, then ICW2 (the vectors), ICW3 (the
// cascade) and ICW4 (8086 mode) where ICW1 announced them, on the data port. None of them is
// the mask: it stays as it was and takes the next data-port write, which is OCW1.
TEST_F(Interrupts, InitialisationWordsAreTakenInTurnAndLeaveTheMask) {
    const struct {
        const char* what;
        uint16_t command;
        std::vector<uint8_t> words;  // ICW1, then the data port's words
        uint8_t mask;                // the mask before and after
        int line;                    // a line to unmask and raise afterwards
        uint8_t vector;              // where it is delivered
    } cases[] = {
        {"first controller, as a BIOS sets it up", 0x20, {0x11, 0x08, 0x04, 0x01}, 0xB8, 7, 0x0F},
        {"second controller, as a BIOS sets it up", 0xA0, {0x11, 0x70, 0x02, 0x01}, 0x8D, 10, 0x72},
        {"the first controller's lines moved to 50h", 0x20, {0x11, 0x50, 0x04, 0x01}, 0xB8, 7, 0x57},
        {"cascaded, no ICW4", 0x20, {0x10, 0x08, 0x04}, 0xB8, 7, 0x0F},
        {"single, ICW4: no ICW3", 0x20, {0x13, 0x08, 0x01}, 0xB8, 7, 0x0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc::machine_reset();
        handled.clear();
        pc::setvect(c.vector, pc::code_address(c.line < 8 ? &handler_b : &handler_a));
        const uint16_t data = c.command + 1;
        pc::outb(c.command, 0x0A);  // OCW3: reads show the in-service register
        pc::outb(c.command, c.words[0]);
        for (size_t i = 1; i < c.words.size(); ++i) {
            pc::outb(data, c.words[i]);
            EXPECT_EQ(pc::inb(data), c.mask) << "after word " << i + 1;
        }
        pc::pic_raise(c.line);
        EXPECT_EQ(pc::inb(c.command), 1u << (c.line % 8));  // ICW1 set reads to requests
        // OCW1: the mask, read back as written; it lets the raised line through.
        const uint8_t open = static_cast<uint8_t>(c.mask & ~(1u << (c.line % 8)));
        pc::outb(data, open);
        EXPECT_EQ(pc::inb(data), open);
        EXPECT_EQ(handled, std::vector<int>{c.line});
    }
}

TEST_F(Interrupts, DefaultHandlersAcknowledgeUnhookedLines) {
    pc::outb(0xA1, 0x00);
    pc::pic_raise(12);
    pc::boundary();
    EXPECT_EQ(pc::pic_in_service(1), 0);
    EXPECT_EQ(pc::pic_in_service(0), 0);
    EXPECT_EQ(pc::pic_eoi_count(1), 1);
}

TEST_F(Interrupts, HandlerRunsWithTheFlagClearedAndRestoresIt) {
    static bool flag_inside = true;
    pc::setvect(0x0F, pc::code_address(+[] {
                    flag_inside = pc::iflag();
                    pc::outb(0x20, 0x20);
                }));
    pc::outb(0x21, 0x38);
    pc::pic_raise(7);
    pc::boundary();
    EXPECT_FALSE(flag_inside);
    EXPECT_TRUE(pc::iflag());
}

TEST_F(Interrupts, MultiplexInterruptWithRegisterRecord) {
    pc::registers r;
    r.ax = 0xBC02;
    pc::intr(0x2F, r);
    EXPECT_EQ(r.ax, 0xBC02);  // nobody answers: registers unchanged
    static pc::soft_handler chained = nullptr;
    chained = pc::hook_intr(
        0x2F, +[](pc::registers& rr) {
            if (rr.ax == 0xBC02) {
                rr.ax = 0x4D00;
                rr.bx = 0x1234;
                rr.cx = 35;
                rr.dx = 0x0040;
            }
        });
    EXPECT_EQ(chained, nullptr);
    r = pc::registers{};
    r.ax = 0xBC02;
    pc::intr(0x2F, r);
    EXPECT_EQ(r.ah(), 0x4D);
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(r.cx, 35);
}

// A device that wants to interrupt at fixed times, to see the clock deliver in order.
struct ticker {
    uint64_t next = 1'000'000;
    std::vector<uint64_t> at;
};

TEST_F(Interrupts, ClockDeliversEveryEventInOrderAfterALongWait) {
    static ticker t;
    t = ticker{};
    record_irq7();
    pc::clock_add(pc::clocked_device{+[](void* self, uint64_t now) {
                                         auto* tk = static_cast<ticker*>(self);
                                         while (tk->next <= now) {
                                             tk->at.push_back(tk->next);
                                             tk->next += 1'000'000;
                                             pc::pic_raise(7);
                                         }
                                     },
                                     +[](void* self) { return static_cast<ticker*>(self)->next; }, &t});
    pc::clock_configure(pc::pacing::virtual_time, 100'000);
    const uint64_t before = pc::clock_now_ns();
    pc::clock_account_wait_ns(5'050'000);  // a blocking read that took 5 ms
    pc::boundary();
    EXPECT_EQ(seen, (std::vector<uint64_t>{1'000'000, 2'000'000, 3'000'000, 4'000'000, 5'000'000}));
    EXPECT_EQ(pc::clock_now_ns(), before + 100'000 + 5'050'000);
}

// A device that tells its idle time, to see the clock leave it be until then or until a write.
struct sleeper {
    uint64_t idle = 0;
    std::vector<uint64_t> advanced;
};

TEST_F(Interrupts, ClockLeavesAnIdleDeviceBeUntilItsTimeOrAWrite) {
    static sleeper s;
    s = sleeper{};
    record_irq7();
    pc::clock_configure(pc::pacing::virtual_time, 100'000);
    const uint64_t t0 = pc::clock_now_ns();
    s.idle = t0 + 350'000;
    pc::clock_add(
        pc::clocked_device{+[](void* self, uint64_t now) { static_cast<sleeper*>(self)->advanced.push_back(now); },
                           nullptr, &s, +[](void* self) { return static_cast<sleeper*>(self)->idle; }});
    for (int i = 0; i < 4; ++i) pc::boundary();  // advanced at the first, then after its idle time
    s.idle = t0 + 10'000'000;
    pc::boundary();  // still past the idle time it told: advanced, and told the new one
    pc::boundary();
    pc::pic_raise(7);
    pc::boundary();  // idle, yet the interrupt is delivered; its handler writes a port
    pc::boundary();
    pc::boundary();
    EXPECT_EQ(s.advanced, (std::vector<uint64_t>{t0 + 100'000, t0 + 400'000, t0 + 500'000, t0 + 800'000}));
    EXPECT_EQ(seen, (std::vector<uint64_t>{t0 + 700'000}));
    EXPECT_EQ(pc::clock_now_ns(), t0 + 900'000);
}

TEST_F(Interrupts, AHandlerRunRightAfterAnAccessTakesNoTime) {
    static uint64_t during = 0;
    pc::setvect(0x0F, pc::code_address(+[] {
                    pc::outb(0x20, 0x20);
                    during = pc::clock_now_ns();
                }));
    pc::pic_raise(7);
    const uint64_t before = pc::clock_now_ns();
    pc::outb(0x21, 0x38);  // the unmasking write: the handler runs right after it
    EXPECT_EQ(during, before + pc::clock_step_ns());
    EXPECT_EQ(pc::clock_now_ns(), during);
}

TEST_F(Interrupts, KeyboardPollsCanTakeLongerThanInstructions) {
    pc::clock_configure(pc::pacing::virtual_time, 1000);
    const uint64_t t0 = pc::clock_now_ns();
    pc::boundary_poll();
    EXPECT_EQ(pc::clock_now_ns(), t0 + 1000);  // the instruction step until a poll step is set
    pc::clock_set_poll_step(497000);
    pc::boundary();
    pc::boundary_poll();
    EXPECT_EQ(pc::clock_now_ns(), t0 + 1000 + 1000 + 497000);
}

}  // namespace
