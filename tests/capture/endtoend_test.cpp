// A tone file through the whole chain: audio input, card, DMA controller, interrupt controllers,
// start_capture, the handler and stopall.
#include <sndfile.h>

#include <cmath>
#include <numbers>

#include "capture/cardregs.h"
#include "capture_fixture.h"
#include "platform/host/soundsetup.h"
#include "platform/pc/card.h"
#include "platform/pc/exitchain.h"

namespace {

using namespace capture_test;
namespace fs = std::filesystem;

std::string write_tone_file(const fs::path& dir, double seconds) {
    const std::string path = (dir / "tone.wav").string();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
    std::vector<float> s(static_cast<size_t>(seconds * 44100));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0));
    sf_writef_float(sf, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(sf);
    return path;
}

struct run_record {
    int blocks_seen = 0;
    int blocks_skipped = 0;
    int bad_blocks = 0;
    int level_min = 255, level_max = 0;
};
run_record rec;
int32_t blocks_wanted = 0;
bool call_stopall = false;

// What the capture loop does with the card, without the analysis: poll the level and the block
// index, and look at every new block.
void capture_main() {
    start_capture();
    int16_t seen = bidx;
    int32_t last = 0;
    for (;;) {
        const int v = pc::inb(aleftvu);
        // No boundary between this read and the test of bidx, so the two agree.
        pc::cli();
        const int32_t count = lcount;
        const int16_t now = bidx;
        pc::sti();
        if (now != seen) {
            seen = now;
            ++rec.blocks_seen;
            if (count != last + 1) ++rec.blocks_skipped;
            last = count;
            if (count > 2) {
                rec.level_min = std::min(rec.level_min, v);
                rec.level_max = std::max(rec.level_max, v);
            }
            // 256 bytes of 8-bit samples at 16124 Hz: a 1 kHz tone crosses 128 upwards about
            // 16 times, and reaches about 128 +- 64.
            const uint8_t* b = pdma.get() + 2 * seen;
            int up = 0, lo = 255, hi = 0;
            for (int i = 1; i < 256; ++i) {
                if (b[i - 1] < 128 && b[i] >= 128) ++up;
                lo = std::min<int>(lo, b[i]);
                hi = std::max<int>(hi, b[i]);
            }
            if (count > 2 && (up < 15 || up > 17 || lo > 66 || hi < 190)) ++rec.bad_blocks;
        }
        if (count >= blocks_wanted) break;
    }
    if (call_stopall) stopall();
}

class EndToEndTest : public ::testing::Test {
  protected:
    NoMixerUtility here;
    std::string file;

    void SetUp() override {
        file = write_tone_file(fs::current_path(), 6.0);
        pc::machine_reset();
        pc::mixer_reset();
        host::console_use_scripted("");
        set_capture_defaults();
        std::string err;
        auto in = host::open_audio_input(file, err);
        ASSERT_TRUE(in) << err;
        host::sound_setup(host::sound_options{1, 10}, std::move(in));
        discover_card();
        rec = run_record{};
    }
    void TearDown() override { host::sound_teardown(); }

    static int stopall_runs() {
        int n = 0;
        for (const auto& e : pc::bus_trace_log()) n += e == out(0x61, 0xFC);  // speaker off
        return n;
    }
};

TEST_F(EndToEndTest, EveryBlockReachesTheLoopAndStopallRunsOnceFromTheExitChain) {
    const pc::farptr old = pc::getvect(0x72);
    blocks_wanted = 300;
    call_stopall = false;
    pc::bus_trace_clear();
    pc::bus_trace(true);
    EXPECT_EQ(pc::run_program(&capture_main), 0);
    pc::bus_trace(false);
    EXPECT_EQ(lcount, 300);
    EXPECT_EQ(rec.blocks_seen, 300);
    EXPECT_EQ(rec.blocks_skipped, 0);
    EXPECT_EQ(rec.bad_blocks, 0);
    EXPECT_EQ(bidx, (300 % 32 - 1) * 128);
    // A steady tone at half of full scale: a steady level near 128 + 64.
    EXPECT_GE(rec.level_min, 190);
    EXPECT_LE(rec.level_max, 193);

    EXPECT_EQ(stopall_runs(), 1);
    EXPECT_EQ(pc::getvect(0x72), old);
    EXPECT_EQ(pc::pic_mask(1), 0x8D);
    EXPECT_EQ(pc::bus_read(afiltercon), 0x21);
    EXPECT_EQ(pc::bus_read(achannel_controll), pc::card_poweron_channel);
    pc::run_exit_chain();
    EXPECT_EQ(stopall_runs(), 1);
    // The card gives no more interrupts: its line is masked and its vector is the BIOS's again.
    const int32_t stopped = lcount;
    for (int i = 0; i < 2000; ++i) pc::boundary();
    EXPECT_EQ(lcount, stopped);
}

TEST_F(EndToEndTest, CalledByTheProgramStopallDoesNotRunAgainAtTheEnd) {
    blocks_wanted = 40;
    call_stopall = true;
    pc::bus_trace_clear();
    pc::bus_trace(true);
    EXPECT_EQ(pc::run_program(&capture_main), 0);
    pc::bus_trace(false);
    EXPECT_EQ(stopall_runs(), 1);
    EXPECT_EQ(host::console_output(), "dos error 2 executing pas *\n");
}

TEST_F(EndToEndTest, ALongBlockingReadStillCountsEveryBlock) {
    start_capture();
    const int32_t before = lcount;
    // The operator takes two seconds over a prompt: the next boundary catches up on them,
    // delivering each block's interrupt in turn.
    pc::clock_account_wait_ns(2'000'000'000);
    pc::boundary();
    const int32_t blocks = lcount - before;
    EXPECT_NEAR(blocks, 2.0 * pc::card_default_rate_hz / 256, 1.0);
    EXPECT_EQ(bidx, ((lcount - 1) % 32) * 128);
    stopall();
}

TEST_F(EndToEndTest, TheEndOfTheFilePressesEscForTheOperator) {
    start_capture();
    int guard = 0;
    while (!host::con_keypressed() && ++guard < 1'000'000) {
    }
    EXPECT_EQ(host::con_readkey(), 27);
    // Six seconds of blocks of 256 samples at 16124 Hz, give or take the resampler's tail.
    EXPECT_NEAR(lcount, 6.0 * pc::card_default_rate_hz / 256, 2);
    stopall();
}

}  // namespace
