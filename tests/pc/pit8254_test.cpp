// The 8254's programming side through its four ports, with an owner that records what the
// timer tells it and supplies a running count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/pit8254.h"

namespace {

struct recorder : pc::pit8254::owner {
    std::vector<std::string> events;
    uint16_t now = 0x1234;
    pc::pit8254* timer = nullptr;
    void count_loaded(int i, bool was) override {
        events.push_back("load " + std::to_string(i) + " " + std::to_string(timer->count(i)) + (was ? " again" : ""));
    }
    void count_dropped(int i) override { events.push_back("drop " + std::to_string(i)); }
    uint16_t count_now(int) override { return now; }
};

class Pit8254Test : public ::testing::Test {
  protected:
    recorder r;
    pc::pit8254 pit{&r};
    void SetUp() override { r.timer = &pit; }
    void put(uint16_t offset, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) pit.write(offset, b);
    }
};

TEST_F(Pit8254Test, CountsLoadInTheAccessModeTheControlWordSets) {
    struct {
        const char* what;
        uint8_t control;
        std::vector<uint8_t> bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"low then high", 0x36, {74, 0}, {"drop 0", "load 0 74"}},
        {"low then high, twice", 0x34, {74, 0, 37, 0}, {"drop 0", "load 0 74", "load 0 37 again"}},
        {"low byte only", 0x14, {200}, {"drop 0", "load 0 200"}},
        {"high byte only", 0x24, {2}, {"drop 0", "load 0 512"}},
        {"zero is 65536", 0x34, {0, 0}, {"drop 0", "load 0 65536"}},
        {"BCD", 0x35, {0x99, 0x12}, {"drop 0", "load 0 1299"}},
        {"BCD zero is 10000", 0x35, {0, 0}, {"drop 0", "load 0 10000"}},
        {"mode 0: the first byte stops the count",
         0x30,
         {10, 0, 20, 0},
         {"drop 0", "load 0 10", "drop 0", "load 0 20"}},
    };
    for (const auto& c : cases) {
        pit.reset();
        r.events.clear();
        pit.write(pc::pit8254::port_control, c.control);
        for (uint8_t b : c.bytes) pit.write(pc::pit8254::port_counter0, b);
        EXPECT_EQ(r.events, c.want) << c.what;
    }
}

TEST_F(Pit8254Test, ModesSixAndSevenAreTwoAndThree) {
    put(3, {0x7C});  // counter 1, mode 6
    EXPECT_EQ(pit.mode(1), 2);
    EXPECT_TRUE(pit.periodic(1));
    put(3, {0xBE});  // counter 2, mode 7
    EXPECT_EQ(pit.mode(2), 3);
}

TEST_F(Pit8254Test, ALatchHoldsTheCountUntilBothBytesAreRead) {
    put(3, {0x34});
    put(0, {0x00, 0x10});
    r.now = 0x0ABC;
    put(3, {0x00});  // latch counter 0
    r.now = 0x0123;
    put(3, {0x00});  // a second latch before the first is read changes nothing
    EXPECT_EQ(pit.read(0), 0xBC);
    r.now = 0x0456;
    EXPECT_EQ(pit.read(0), 0x0A);
    // Unlatched again: the count as it runs.
    EXPECT_EQ(pit.read(0), 0x56);
    EXPECT_EQ(pit.read(0), 0x04);
    // Single-byte access reads one half each time.
    put(3, {0x10});
    EXPECT_EQ(pit.read(0), 0x56);
    EXPECT_EQ(pit.read(0), 0x56);
    put(3, {0x20});
    EXPECT_EQ(pit.read(0), 0x04);
}

TEST_F(Pit8254Test, TheControlPortAndTheReadBackCommandAreNotDecoded) {
    put(3, {0x34});
    put(0, {5, 0});
    r.events.clear();
    put(3, {0xE2});  // read back counter 0's count and status
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(pit.loaded(0));
    EXPECT_EQ(pit.read(3), 0xFF);
}

}  // namespace
