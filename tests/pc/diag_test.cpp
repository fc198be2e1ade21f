// Device diagnostics: a warning and the trace lines of writes a chip does not decode reach the
// sink the platform sets; by default warnings go to the error stream and trace lines nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/diag.h"
#include "platform/pc/machine.h"
#include "platform/pc/resdriver.h"

namespace {

struct line {
    pc::diag_kind kind;
    std::string text;
    friend bool operator==(const line&, const line&) = default;
};

class DiagTest : public ::testing::Test {
  protected:
    std::vector<line> lines;
    void SetUp() override {
        pc::machine_reset();
        pc::card_install(pc::card_options{}, nullptr);
        pc::diag_set_sink([this](pc::diag_kind k, const std::string& t) { lines.push_back({k, t}); });
    }
    void TearDown() override {
        pc::diag_set_sink(nullptr);
        pc::resdriver_remove();
        pc::card_remove();
    }
};

TEST_F(DiagTest, UndecodedWritesLeaveATraceLineEach) {
    struct {
        uint16_t port;
        uint8_t value;
        const char* want;
    } cases[] = {
        {0xA0, 0x19, "pic: write 0x19 to port 0x00A0 not decoded"},  // ICW1, level triggered
        {0xA0, 0xC7, "pic: write 0xC7 to port 0x00A0 not decoded"},  // set priority
        {0x2388, 0x55, "card: write 0x55 to port 0x2388 not decoded"},
        {0x138B, 0xC2, "8254: read-back command not decoded"},
    };
    for (const auto& c : cases) {
        lines.clear();
        pc::outb(c.port, c.value);
        EXPECT_EQ(lines, (std::vector<line>{{pc::diag_kind::trace, c.want}})) << c.want;
    }
    // Automatic end of interrupt, announced in ICW4, is not emulated either.
    lines.clear();
    for (auto [p, v] : {std::pair{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x03}})
        pc::outb(static_cast<uint16_t>(p), static_cast<uint8_t>(v));
    EXPECT_EQ(lines, (std::vector<line>{{pc::diag_kind::trace, "pic: write 0x03 to port 0x0021 not decoded"}}));
    // What the chips do decode leaves nothing: the same initialisation in 8086 mode among them.
    lines.clear();
    for (auto [p, v] : {std::pair{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}})
        pc::outb(static_cast<uint16_t>(p), static_cast<uint8_t>(v));
    for (auto [p, v] : {std::pair{0x20, 0x20}, {0xA0, 0x0B}, {0x21, 0xB8}, {0x138B, 0x36}, {0x0B8A, 0x31}})
        pc::outb(static_cast<uint16_t>(p), static_cast<uint8_t>(v));
    EXPECT_TRUE(lines.empty()) << lines.front().text;
}

TEST_F(DiagTest, TheWordChannelWarningGoesToTheSinkAndByDefaultToTheErrorStream) {
    pc::resdriver_install(5, 10);
    const std::string text =
        "the card is set to DMA channel 5, which the program does not program (channels 1 to 3 "
        "only): capture will receive no samples";
    EXPECT_EQ(lines, (std::vector<line>{{pc::diag_kind::warning, text}}));

    pc::diag_set_sink(nullptr);
    testing::internal::CaptureStderr();
    pc::resdriver_install(5, 10);
    pc::outb(0x20, 0xC7);  // a trace line: dropped
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirelath: warning: " + text + "\n");
}

}  // namespace
