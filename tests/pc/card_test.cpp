// The sound card, driven through its ports only, with the DMA controller and the interrupt
// controllers of the emulated PC around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dma.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/mixer.h"
#include "support/dmaring.h"

namespace {

// Runs captures in emulated time and checks what the card leaves behind: bytes in the DMA ring,
// interrupts, status bits and the rate it asks of its input. A test programs the counters, opens
// the gates and lets time pass. The card then pulls samples from a recording input and sends them
// through DMA into the ring, and the interrupt handler notes how far the recording had come. The
// recording is the reference for both memory and interrupt positions. The handler works through
// file-level variables, so the fixture's set-up has to reset them before a capture.
constexpr uint32_t ring = 0x30000;
// Holds 8192 eight-bit or 4096 sixteen-bit samples. The ring starts on a 64 KiB page and stays
// inside it, as a DMA address wraps within its page.
constexpr uint16_t ring_bytes = 8192;

// A sine at a sixteenth of the sample rate (so a sample falls on every crest), recording
// everything the card took from it. One that looks ahead shows the card up to 300 samples before
// they are taken, as a file read ahead does (a run that ends at odd places in the blocks); what
// it has shown is what it hands out, whatever the test changes afterwards.
struct recorded_input : pc::card_input {
    double amp = 0.5;
    double rate = 0.0;
    bool looks = false;
    std::vector<double> rates;
    int starts = 0;
    std::vector<float> taken;
    std::vector<float> script;  // when not empty, the samples delivered, over and over
    std::deque<float> shown;    // shown and not yet taken
    std::vector<float> view;
    void set_rate(double hz) override {
        rate = hz;
        rates.push_back(hz);
    }
    void start() override { ++starts; }
    float make(size_t k) const {
        return script.empty()
                   ? static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * static_cast<double>(k) / 16.0))
                   : script[k % script.size()];
    }
    float next() {
        float v;
        if (shown.empty()) {
            v = make(taken.size());
        } else {
            v = shown.front();
            shown.pop_front();
        }
        taken.push_back(v);
        return v;
    }
    void read(float* out, size_t n) override {
        for (size_t i = 0; i < n; ++i) out[i] = next();
    }
    bool shows_ahead() const override { return looks; }
    size_t look_ahead(const float*& at, size_t n) override {
        if (!looks) return 0;
        const size_t k = std::min<size_t>(n, 300);
        while (shown.size() < k) shown.push_back(make(taken.size() + shown.size()));
        view.assign(shown.begin(), shown.begin() + static_cast<long>(k));
        at = view.data();
        return k;
    }
    void skip(size_t n) override {
        for (size_t i = 0; i < n; ++i) next();
    }
};

// Points at the running fixture's input, because a plain interrupt handler has no access to the
// fixture. It has to be set before the first interrupt.
recorded_input* input = nullptr;
int bytes_per_sample = 1;
// Position in the recording, in bytes, at the time of the interrupt with the same index in
// status_at_irq.
std::vector<size_t> bytes_at_irq;
std::vector<uint8_t> status_at_irq;

// Reads the status before the write that clears it, or the cause of the interrupt would be lost.
// IRQ 10 comes through the second interrupt controller, so both get an end-of-interrupt, 0xA0
// first and then 0x20.
void card_isr() {
    const uint8_t s = pc::inb(0x0B89);
    pc::outb(0x0B89, 0);
    pc::outb(0xA0, 0x20);
    pc::outb(0x20, 0x20);
    status_at_irq.push_back(s);
    bytes_at_irq.push_back(input->taken.size() * static_cast<size_t>(bytes_per_sample));
}

// Full scale is 127 steps either side of 128, so -1.0 gives 1, 0.0 gives 128 and 1.0 gives 255. A
// 0 in the ring therefore means a byte that was not written.
uint8_t byte8(float x) { return static_cast<uint8_t>(128 + std::lround(static_cast<double>(x) * 127.0)); }
int16_t word16(double x) { return static_cast<int16_t>(std::lround(x * 32767.0)); }

// Each test runs with an input read as the sample clock ticks (a live input) and with one that
// shows the card its samples ahead (a file): what the program sees of the card is the same.
class CardTest : public ::testing::TestWithParam<bool> {
  protected:
    recorded_input in;

    void SetUp() override {
        in = recorded_input{};
        in.looks = GetParam();
        pc::machine_reset();
        pc::mixer_reset();
        pc::dma_install();
        pc::card_install(pc::card_options{1, 10}, &in);
        input = &in;
        bytes_per_sample = 1;
        bytes_at_irq.clear();
        status_at_irq.clear();
        pc::setvect(0x72, pc::code_address(&card_isr));
        pc::outb(0xA1, static_cast<uint8_t>(pc::inb(0xA1) & ~0x04));
        testsupport::program_dma_ring(ring, ring_bytes);
    }
    void TearDown() override { pc::card_remove(); }

    // Sets counter 0 to the sample interval (rate 1193180 / interval, so 74 gives about 16124 Hz)
    // and counter 1 to the bytes per interrupt. The sample size has to come after both count
    // bytes: sent earlier, it would be taken as part of the count.
    static void program(uint16_t interval, uint16_t bufcnt, bool wide) {
        pc::outb(0x138B, 0x36);
        pc::outb(0x1388, interval & 0xFF);
        pc::outb(0x1388, interval >> 8);
        pc::outb(0x138B, 0x74);
        pc::outb(0x1389, bufcnt & 0xFF);
        pc::outb(0x1389, bufcnt >> 8);
        pc::outb(0x1389, wide ? 0x04 : 0x00);  // sample size, a lone byte at the counter
        bytes_per_sample = wide ? 2 : 1;
    }
    static void run_ns(uint64_t ns) {
        pc::clock_account_wait_ns(ns);
        pc::boundary();
    }
    // In the filter byte, 0x40 opens the sample-clock gate and 0x80 the buffer-counter gate; the
    // low bits are the filter code. In the channel byte, 0x80 is DMA, 0x40 is PCM and 0x10 selects
    // playback. 0x08 in intctl enables the buffer interrupt. The defaults give a complete capture.
    static void start(uint8_t filter = 0xD1, uint8_t channel = 0xE0, uint8_t intctl = 0x08) {
        pc::outb(0x0F8A, channel);
        pc::outb(0x0B8A, filter);
        pc::outb(0x0B8B, intctl);
    }
};

TEST_P(CardTest, EightBitSamplesLandInTheRingByteForByte) {
    program(74, 256, false);
    start();
    EXPECT_DOUBLE_EQ(in.rate, 1193180.0 / 74);
    run_ns(200'000'000);  // 0.2 s: about 3200 samples, less than one ring
    ASSERT_GT(in.taken.size(), 3000u);
    ASSERT_LT(in.taken.size(), size_t{ring_bytes});
    for (size_t k = 0; k < in.taken.size(); ++k) ASSERT_EQ(pc::peekb(ring + k), byte8(in.taken[k])) << k;
    EXPECT_EQ(pc::peekb(ring + in.taken.size()), 0);
}

TEST_P(CardTest, SixteenBitSamplesAreSignedLittleEndianAndTheRingRefillsFromItsStart) {
    program(74, 256, true);
    start();
    run_ns(300'000'000);  // about 4840 samples: the 4096-sample ring wraps
    const size_t n = in.taken.size();
    ASSERT_GT(n, 4096u + 100);
    for (size_t k = n - 4096; k < n; ++k) {
        const uint32_t at = ring + static_cast<uint32_t>(k % 4096) * 2;
        ASSERT_EQ(static_cast<int16_t>(pc::peekw(at)), word16(in.taken[k])) << k;
    }
}

TEST_P(CardTest, OneInterruptPerBufferCountOfBytes) {
    struct {
        uint16_t bufcnt;
        bool wide;
    } cases[] = {{256, false}, {100, false}, {7, false}, {256, true}, {100, true}};
    for (const auto& c : cases) {
        SetUp();
        program(74, c.bufcnt, c.wide);
        start();
        run_ns(250'000'000);
        const size_t bytes = in.taken.size() * static_cast<size_t>(bytes_per_sample);
        ASSERT_EQ(bytes_at_irq.size(), bytes / c.bufcnt) << c.bufcnt << " " << c.wide;
        for (size_t i = 0; i < bytes_at_irq.size(); ++i)
            ASSERT_EQ(bytes_at_irq[i], (i + 1) * c.bufcnt) << c.bufcnt << " " << c.wide;
        for (uint8_t s : status_at_irq) ASSERT_EQ(s, 0x08);
    }
}

TEST_P(CardTest, ALoneFirstByteLeavesATwoByteCountAsItWas) {
    program(74, 256, false);  // ends with the sample-size byte: a lone first byte at counter 1
    start();
    run_ns(100'000'000);
    ASSERT_GT(bytes_at_irq.size(), 4u);
    for (size_t i = 0; i < bytes_at_irq.size(); ++i) ASSERT_EQ(bytes_at_irq[i], (i + 1) * 256);
    // A second byte completes the new count (0x0200, the lone byte being its low half). The
    // counter runs in rate-generator mode, so the block under way still ends after 256 bytes.
    pc::outb(0x1389, 0x02);
    const size_t n = bytes_at_irq.size();
    ASSERT_NE(in.taken.size() % 256, 0u);  // the count is rewritten in the middle of a block
    run_ns(300'000'000);
    ASSERT_GT(bytes_at_irq.size(), n + 4);
    EXPECT_EQ(bytes_at_irq[n], (n + 1) * 256);
    for (size_t i = n + 1; i < bytes_at_irq.size(); ++i) ASSERT_EQ(bytes_at_irq[i] - bytes_at_irq[i - 1], 512u);
}

TEST_P(CardTest, TheSampleClockLoadsItsCountAsTheControlWordSays) {
    constexpr uint16_t ctl = 0x138B, c0 = 0x1388;
    struct {
        const char* what;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        uint32_t count;  // 0: the counter has no count and gives no samples
    } cases[] = {
        {"low then high byte", {{ctl, 0x36}, {c0, 74}, {c0, 0}}, 74},
        {"low byte only", {{ctl, 0x16}, {c0, 74}}, 74},
        {"high byte only", {{ctl, 0x26}, {c0, 1}}, 256},
        {"BCD count", {{ctl, 0x37}, {c0, 0x74}, {c0, 0x00}}, 74},
        {"mode 7 is mode 3", {{ctl, 0x3E}, {c0, 74}, {c0, 0}}, 74},
        {"0 counts 65536", {{ctl, 0x36}, {c0, 0}, {c0, 0}}, 65536},
        {"control word without a count", {{ctl, 0x36}}, 0},
        {"first of two bytes only", {{ctl, 0x36}, {c0, 74}}, 0},
        {"a control word drops the count", {{ctl, 0x36}, {c0, 74}, {c0, 0}, {ctl, 0x36}}, 0},
        {"another counter's control word does not", {{ctl, 0x36}, {c0, 74}, {c0, 0}, {ctl, 0xB6}}, 74},
    };
    for (const auto& c : cases) {
        SetUp();
        for (const auto& [port, v] : c.writes) pc::outb(port, v);
        pc::outb(0x138B, 0x74);
        pc::outb(0x1389, 0);
        pc::outb(0x1389, 1);
        pc::outb(0x0F8A, 0xE0);
        pc::outb(0x0B8B, 0x08);
        pc::outb(0x0B8A, 0xD1);  // the gate opens last, at this time
        const uint64_t t0 = pc::clock_now_ns();
        run_ns(200'000'000);
        const double seconds = static_cast<double>(pc::clock_now_ns() - t0) / 1e9;
        if (c.count == 0) {
            EXPECT_TRUE(in.taken.empty()) << c.what;
            continue;
        }
        EXPECT_DOUBLE_EQ(in.rate, 1193180.0 / c.count) << c.what;
        EXPECT_NEAR(static_cast<double>(in.taken.size()), seconds * 1193180.0 / c.count, 1.0) << c.what;
    }
}

TEST_P(CardTest, TheCardDoesWhatItsRegistersSayAndNothingElse) {
    struct {
        const char* what;
        uint8_t filter, channel, intctl;
        bool samples, ring_filled, irqs, buffer_bit;
    } cases[] = {
        {"everything on", 0xD1, 0xE0, 0x08, true, true, true, false},
        {"sample-clock gate forgotten", 0x91, 0xE0, 0x08, false, false, false, false},
        {"buffer-counter gate forgotten", 0x51, 0xE0, 0x08, true, true, false, false},
        {"interrupt left disabled", 0xD1, 0xE0, 0x00, true, true, false, true},
        {"PCM off", 0xD1, 0xA0, 0x08, false, false, false, false},
        {"playback direction", 0xD1, 0xF0, 0x08, false, false, false, false},
        {"DMA off on the card", 0xD1, 0x60, 0x08, true, false, false, false},
    };
    for (const auto& c : cases) {
        SetUp();
        in.amp = 0.5;
        program(74, 256, false);
        start(c.filter, c.channel, c.intctl);
        run_ns(50'000'000);
        EXPECT_EQ(!in.taken.empty(), c.samples) << c.what;
        EXPECT_EQ(pc::peekb(ring + 4) != 0, c.ring_filled) << c.what;
        EXPECT_EQ(!bytes_at_irq.empty(), c.irqs) << c.what;
        EXPECT_EQ((pc::inb(0x0B89) & 0x08) != 0, c.buffer_bit) << c.what;
    }
}

TEST_P(CardTest, AMaskedDmaChannelTakesNothingAndCountsNothing) {
    pc::outb(0x0A, 5);
    program(74, 256, false);
    start();
    run_ns(50'000'000);
    EXPECT_FALSE(in.taken.empty());
    EXPECT_EQ(pc::peekb(ring + 4), 0);
    EXPECT_TRUE(bytes_at_irq.empty());
}

TEST_P(CardTest, PauseStopsTheClockAndResumeRestartsItAtTheNewRate) {
    program(74, 256, false);
    start();
    run_ns(100'000'000);
    ASSERT_EQ(in.starts, 1);
    pc::outb(0x0B8A, 0x91);  // sample-clock gate closed
    const size_t before = in.taken.size();
    const size_t irqs = bytes_at_irq.size();
    run_ns(500'000'000);
    EXPECT_EQ(in.taken.size(), before);
    EXPECT_EQ(bytes_at_irq.size(), irqs);

    pc::outb(0x138B, 0x36);
    pc::outb(0x1388, 37);
    pc::outb(0x1388, 0);
    EXPECT_DOUBLE_EQ(in.rate, 1193180.0 / 37);
    EXPECT_EQ(in.taken.size(), before);
    pc::outb(0x0B8A, 0xD1);
    EXPECT_EQ(in.starts, 2);
    const uint64_t t0 = pc::clock_now_ns();
    run_ns(500'000'000);
    const double seconds = static_cast<double>(pc::clock_now_ns() - t0) / 1e9;
    const double got = static_cast<double>(in.taken.size() - before);
    EXPECT_NEAR(got, seconds * 1193180.0 / 37, 1.0);
}

TEST_P(CardTest, LevelPortIsSteadyForASteadyTone) {
    EXPECT_EQ(pc::inb(0x2388), 128);
    for (bool wide : {false, true}) {
        SetUp();
        program(74, 256, wide);
        start();
        for (int i = 0; i < 50; ++i) {
            run_ns(3'000'000 + 17'000 * i);
            ASSERT_EQ(pc::inb(0x2388), 128 + 64) << wide << " " << i;  // 0.5 of full scale
        }
        EXPECT_EQ(pc::inb(0x2389), 128 + 64);
    }
}

TEST_P(CardTest, ClipBitIsSetBySamplesThatDoNotFitAndClearedWithTheStatus) {
    in.amp = 1.5;
    program(74, 256, false);
    start(0xD1, 0xE0, 0x00);
    run_ns(20'000'000);
    EXPECT_EQ(pc::inb(0x0B89), 0x88);
    EXPECT_EQ(pc::peekb(ring + 4), 255);
    EXPECT_EQ(pc::peekb(ring + 12), 1);
    // Samples already shown ahead were recorded loud: they go by before the quieter ones come.
    in.amp = 0.9;
    run_ns(20'000'000);
    pc::outb(0x0B89, 0);
    EXPECT_EQ(pc::inb(0x0B89), 0x00);
    run_ns(20'000'000);
    EXPECT_EQ(pc::inb(0x0B89), 0x08);
}

// Samples on and beside the half-way points of both sample sizes round as lround does: half-way
// away from zero, anything nearer a whole number to it.
TEST_P(CardTest, SamplesRoundHalfWayAwayFromZero) {
    for (const bool wide : {false, true}) {
        SetUp();
        const double full = wide ? 32767.0 : 127.0;
        const int steps = wide ? 1300 : 254;
        std::vector<float> script = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1e-30f, -1e-30f};
        for (int k = 0; k < steps; ++k) {
            const double q = wide ? -32767.0 + k * (65534.0 / steps) : k - 127.0;
            const float f = static_cast<float>((std::floor(q) + 0.5) / full);
            for (const float g : {f, std::nextafter(f, 2.0f), std::nextafter(f, -2.0f)}) script.push_back(g);
        }
        const float h = 0.5f;
        for (const float g :
             {std::nextafter(h, 0.0f), std::nextafter(h, 1.0f), std::nextafter(-h, 0.0f), std::nextafter(-h, -1.0f)})
            script.push_back(g);
        ASSERT_LT(script.size() * (wide ? 2 : 1), size_t{ring_bytes});
        in.script = script;
        program(74, 256, wide);
        start();
        run_ns(static_cast<uint64_t>(script.size()) * 74 * 1'000'000'000 / 1193180 - 1'000'000);
        ASSERT_GT(in.taken.size(), script.size() - 40);
        for (size_t k = 0; k + 1 < in.taken.size() && k < script.size(); ++k) {
            if (wide) {
                ASSERT_EQ(static_cast<int16_t>(pc::peekw(ring + 2 * static_cast<uint32_t>(k))), word16(script[k]))
                    << wide << " " << script[k];
            } else {
                ASSERT_EQ(pc::peekb(ring + static_cast<uint32_t>(k)), byte8(script[k])) << script[k];
            }
        }
        TearDown();
    }
}

// Samples beyond the full scale, infinite or NaN among ordinary ones, at every place a run of
// samples may put them: each clips (NaN is silence) and leaves its neighbours as they were.
TEST_P(CardTest, BrokenAndLoudSamplesAmongOrdinaryOnesConvertEachOnItsOwn) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        size_t at;
        float value;
    } odd[] = {{0, 1.5f},   {31, -inf},    {32, nan},  {63, 1.0000001f}, {64, -1.0000001f}, {100, inf},   {101, -1.0f},
               {102, 1.0f}, {170, -3e38f}, {200, nan}, {201, nan},       {287, 2.0f},       {288, -2.0f}, {299, inf}};
    for (const bool wide : {false, true}) {
        SetUp();
        std::vector<float> script(300);
        for (size_t k = 0; k < script.size(); ++k) script[k] = static_cast<float>(0.9 * std::sin(0.37 * k));
        for (const auto& o : odd) script[o.at] = o.value;
        in.script = script;
        program(74, 256, wide);
        start(0xD1, 0xE0, 0x00);
        run_ns(static_cast<uint64_t>(script.size()) * 74 * 1'000'000'000 / 1193180 + 1'000'000);
        ASSERT_GT(in.taken.size(), script.size());
        for (size_t k = 0; k < script.size(); ++k) {
            SCOPED_TRACE(testing::Message() << (wide ? "16" : "8") << " bits, sample " << k << " " << script[k]);
            const double x = std::isnan(script[k]) ? 0.0 : std::clamp(static_cast<double>(script[k]), -1.0, 1.0);
            if (wide) {
                EXPECT_EQ(static_cast<int16_t>(pc::peekw(ring + 2 * static_cast<uint32_t>(k))), word16(x));
            } else {
                EXPECT_EQ(pc::peekb(ring + static_cast<uint32_t>(k)), byte8(static_cast<float>(x)));
            }
        }
        EXPECT_EQ(pc::inb(0x0B89) & 0x80, 0x80);
        TearDown();
    }
}

TEST_P(CardTest, MicAt35HalvesTheSamples) {
    std::vector<int16_t> full, half;
    for (const char* cmd : {"SET MIC TO 70", "SET MIC TO 35"}) {
        SetUp();
        std::string err;
        ASSERT_TRUE(pc::mixer_apply(cmd, err)) << err;
        in.amp = 0.8;
        program(74, 256, true);
        start();
        run_ns(50'000'000);
        std::vector<int16_t>& v = full.empty() ? full : half;
        for (size_t k = 0; k < 700; ++k) v.push_back(static_cast<int16_t>(pc::peekw(ring + 2 * k)));
    }
    int peak = 0;
    for (size_t k = 0; k < full.size(); ++k) {
        ASSERT_LE(std::abs(2 * half[k] - full[k]), 1) << k;
        peak = std::max(peak, std::abs(static_cast<int>(full[k])));
    }
    EXPECT_EQ(peak, word16(0.8f));
}

TEST_P(CardTest, TheIrqLineFollowsTheDriverOption) {
    pc::card_install(pc::card_options{1, 5}, &in);
    pc::setvect(0x0D, pc::code_address(&card_isr));
    pc::outb(0x21, static_cast<uint8_t>(pc::inb(0x21) & ~0x20));
    program(74, 256, false);
    start();
    run_ns(50'000'000);
    EXPECT_FALSE(bytes_at_irq.empty());
}

// What the program sees at every poll of a run, as the capture loop's passes see it: the level
// port, the DMA channel's count, the newest ring bytes and each interrupt's status and samples,
// through a change of the mixer's level, a stop and a start of sampling, a filter chosen and a
// count rewritten mid-block. An input that shows its samples ahead gives the same trace.
class CardTrace : public CardTest {};

TEST_P(CardTrace, EveryPollSeesTheSameWhetherTheInputShowsItsSamplesAheadOrNot) {
    auto trace = [this](bool wide, bool looks) {
        SetUp();
        in.looks = looks;
        in.amp = 0.7;
        program(74, 256, wide);
        start();
        std::vector<int> t;
        std::string err;
        int mixed = 0;
        for (int poll = 0; poll < 1500; ++poll) {
            run_ns(497'000 + 1000 * (poll % 7));
            if (poll == 300) mixed += pc::mixer_apply("SET MIC TO 99", err);  // some samples clip
            if (poll == 500) pc::outb(0x0F8A, 0x60);                          // DMA off
            if (poll == 560) pc::outb(0x0F8A, 0xD0);                          // sampling stops
            if (poll == 600) pc::outb(0x0F8A, 0xE0);
            if (poll == 800) pc::outb(0x0B8A, 0xD9);                          // a filter under half the rate
            if (poll == 900) mixed += pc::mixer_apply("SET MIC TO 60", err);  // the filter's run ends
            if (poll == 950) pc::outb(0x0F8A, 0x60);
            if (poll == 960) pc::outb(0x0F8A, 0xE0);
            if (poll == 1000) pc::outb(0x0B8A, 0xD1);
            if (poll == 1100) {
                pc::outb(0x1389, 100);
                pc::outb(0x1389, 0);
            }
            if (poll == 1200) mixed += pc::mixer_apply("SET MIC TO 20", err);
            t.push_back(pc::inb(0x2388));
            pc::outb(0x0C, 0);
            t.push_back(pc::inb(0x03) | pc::inb(0x03) << 8);
            if (poll % 5 == 0) t.push_back(pc::inb(0x0B89));
            if (poll % 3 == 0) {
                const uint32_t at = ring + static_cast<uint32_t>(in.taken.size() * bytes_per_sample) % ring_bytes;
                t.push_back(pc::peekb(at - 1) | pc::peekb(at) << 8);
            }
        }
        t.push_back(-1);
        t.insert(t.end(), bytes_at_irq.begin(), bytes_at_irq.end());
        t.insert(t.end(), status_at_irq.begin(), status_at_irq.end());
        EXPECT_EQ(mixed, 3) << err;
        EXPECT_GT(bytes_at_irq.size(), 20u);
        return t;
    };
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        EXPECT_EQ(trace(wide, true), trace(wide, false));
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Inputs, CardTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return i.param ? "ShownAhead" : "ReadAsItComes";
});
INSTANTIATE_TEST_SUITE_P(BothInputs, CardTrace, ::testing::Values(false));
