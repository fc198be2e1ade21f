// The audio inputs the card is fed by: tone, file and live capture.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/host/audioin.h"
#include "platform/host/soundsetup.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("mirelath-audio-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
    static inline int counter_ = 0;
};

// Writes `seconds` of a sine per channel (amplitudes given per channel) with libsndfile.
void write_tone(const std::string& path, int format, int rate, double hz, double seconds, std::vector<double> amps) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(amps.size());
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<size_t>(std::lround(seconds * rate));
    std::vector<float> buf(frames * amps.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < amps.size(); ++c)
            buf[f * amps.size() + c] =
                static_cast<float>(amps[c] * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / rate));
    ASSERT_EQ(sf_writef_float(sf, buf.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
    sf_close(sf);
}

// Upward zero crossings per second over samples [from, to).
double frequency(const std::vector<float>& s, size_t from, size_t to, double rate) {
    int n = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            if (n == 0) first = i;
            last = i;
            ++n;
        }
    }
    return n < 2 ? 0.0 : (n - 1) * rate / static_cast<double>(last - first);
}

float peak(const std::vector<float>& s, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(s[i]));
    return p;
}

// Writes the file at `path` into a new named pipe `fifo`, from a thread that ends once the
// pipe's reader has taken it all.
std::jthread pipe_in(const std::string& path, const std::string& fifo) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return std::jthread([path, fifo] {
        std::ifstream in(path, std::ios::binary);
        std::ofstream(fifo, std::ios::binary) << in.rdbuf();
    });
}

// Reads until the input reports its end; returns what came before it.
std::vector<float> read_to_end(host::audio_input& in, size_t limit) {
    std::vector<float> all;
    float buf[100];
    while (!in.ended() && all.size() < limit) {
        in.read(buf, 100);
        all.insert(all.end(), buf, buf + 100);
    }
    return all;
}

TEST(ToneInputTest, ASineAtTheRequestedFrequencyThatEndsOnTime) {
    std::string err;
    auto in = host::open_audio_input("tone:1000:0.5", err);
    ASSERT_TRUE(in) << err;
    int ends = 0;
    in->on_end([&] { ++ends; });
    in->set_rate(16000);
    std::vector<float> s(16000);
    in->read(s.data(), s.size());
    EXPECT_NEAR(frequency(s, 0, 8000, 16000), 1000.0, 0.5);
    EXPECT_NEAR(peak(s, 0, 8000), 0.5f, 0.001f);
    EXPECT_EQ(peak(s, 8001, 16000), 0.0f);
    EXPECT_EQ(ends, 1);
    in->read(s.data(), s.size());
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(in->live());
}

TEST(ToneInputTest, NamesAreCheckedWithAClearReason) {
    struct {
        const char* name;
        bool ok;
    } cases[] = {{"tone:440", true},  {"tone:440:2.5", true}, {"tone:", false},
                 {"tone:abc", false}, {"tone:440:x", false},  {"tone:-5", false},
                 {"tone:0", false},   {"tone:440:-1", false}, {"tone:1e3:1", true}};
    for (const auto& c : cases) {
        std::string err;
        auto in = host::open_audio_input(c.name, err);
        EXPECT_EQ(in != nullptr, c.ok) << c.name;
        EXPECT_EQ(err.empty(), c.ok) << c.name << ": " << err;
    }
    std::string err;
    auto endless = host::open_audio_input("tone:440", err);
    endless->set_rate(8000);
    std::vector<float> s(8000 * 60);
    endless->read(s.data(), s.size());
    EXPECT_FALSE(endless->ended());
    EXPECT_NEAR(peak(s, s.size() - 8000, s.size()), 0.5f, 0.001f);
}

TEST(FileInputTest, AnyChannelCountIsMixedToMonoAndResampledToTheCardsRate) {
    struct {
        int format;
        int rate;
        std::vector<double> amps;  // per channel; the mix is their mean
        float mix;
    } cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {0.4}, 0.4f},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {0.6, 0.2}, 0.4f},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, {0.9, 0.0, 0.3}, 0.4f},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, {0.5, 0.5, 0.5, 0.5, 0.1, 0.3}, 0.4f},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("tone");
        write_tone(path, c.format, c.rate, 1000.0, 1.0, c.amps);
        std::string err;
        auto in = host::open_audio_input(path, err);
        ASSERT_TRUE(in) << err;
        int ends = 0;
        in->on_end([&] { ++ends; });
        const double rate = pc::card_default_rate_hz;
        in->set_rate(rate);
        const auto s = read_to_end(*in, 100000);
        const size_t n = c.amps.size();
        EXPECT_EQ(ends, 1) << n;
        EXPECT_NEAR(static_cast<double>(s.size()), rate, 110.0) << n;  // the last read ends it
        EXPECT_NEAR(frequency(s, 1000, 15000, rate), 1000.0, 0.5) << n;
        EXPECT_NEAR(peak(s, 1000, 15000), c.mix, 0.005f) << n;
    }
}

TEST(FileInputTest, ARateChangeCarriesOnWhereTheRecordingWas) {
    TempDir dir;
    const std::string path = dir.file("tone.flac");
    write_tone(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1000.0, 1.0, {0.5});
    std::string err;
    auto in = host::open_file_input(path, err);
    ASSERT_TRUE(in) << err;
    in->set_rate(16000);
    std::vector<float> first(4000);  // 0.25 s
    in->read(first.data(), first.size());
    in->set_rate(8000);
    const auto rest = read_to_end(*in, 100000);
    // 0.75 s remain, give or take the last read of 100.
    EXPECT_NEAR(static_cast<double>(rest.size()), 6000.0, 110.0);
    EXPECT_NEAR(frequency(rest, 200, 5800, 8000), 1000.0, 0.5);
    // In phase with the recording: sample k of the new plan is at 0.25 s + k / 8000.
    for (size_t k = 100; k < 200; ++k) {
        const double t = 0.25 + static_cast<double>(k) / 8000.0;
        ASSERT_NEAR(rest[k], 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t), 0.02) << k;
    }
}

// A file is read ahead of the card: what the card gets does not depend on how many samples it
// asks for at a time, across a rate change too, and an input let go of half way goes quietly.
TEST(FileInputTest, TheSamplesAreTheSameHoweverTheyAreTaken) {
    TempDir dir;
    const std::string path = dir.file("tones.wav");
    write_tone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 440.0, 3.0, {0.3, 0.5});
    // Samples until the end, asked for `step` at a time; the rate changes after `switch_at`.
    auto take = [&](size_t step, size_t switch_at, const std::string& file) {
        std::string err;
        auto in = host::open_file_input(file, err);
        EXPECT_TRUE(in) << err;
        int ends = 0;
        in->on_end([&] { ++ends; });
        in->set_rate(static_cast<double>(pc::card_timer_clock) / 54);
        std::vector<float> all, buf(step);
        bool switched = false;
        while (!in->ended() && all.size() < 200000) {
            if (!switched && all.size() >= switch_at) {
                in->set_rate(pc::card_default_rate_hz);
                switched = true;
            }
            in->read(buf.data(), step);
            all.insert(all.end(), buf.begin(), buf.end());
        }
        EXPECT_EQ(ends, 1);
        // What the last read filled in after the end is silence, whatever its size.
        while (!all.empty() && all.back() == 0.0f) all.pop_back();
        return all;
    };
    // Every step divides 30000: the rate changes at the same sample in each.
    const std::vector<float> ref = take(100, 30000, path);
    EXPECT_GT(ref.size(), 50000u);
    for (size_t step : {1u, 3u, 240u, 10000u}) {
        SCOPED_TRACE(step);
        const std::vector<float> got = take(step, 30000, path);
        ASSERT_EQ(got.size(), ref.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
    }
    // A file cut short ends where its data does, once, with what came before it unchanged.
    const std::string cut = dir.file("cut.wav");
    fs::copy_file(path, cut);
    fs::resize_file(cut, fs::file_size(path) / 2);
    const std::vector<float> shortened = take(240, SIZE_MAX, cut);
    EXPECT_NEAR(static_cast<double>(shortened.size()), 1.5 * static_cast<double>(pc::card_timer_clock) / 54, 300.0);
    EXPECT_TRUE(std::equal(shortened.begin(), shortened.begin() + 25000, ref.begin()));
    std::string err;
    auto half = host::open_file_input(path, err);
    ASSERT_TRUE(half) << err;
    half->set_rate(16000);
    std::vector<float> some(20000);
    half->read(some.data(), some.size());
    EXPECT_FALSE(half->ended());
    half.reset();
}

// The progress line asks the open input how long it is: nothing opens the file a second time.
TEST(FileInputTest, AnInputTellsItsOwnLengthAndAPipeNone) {
    TempDir dir;
    const std::string path = dir.file("tone.wav");
    write_tone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 440.0, 1.5, {0.5});
    std::string err;
    auto file = host::open_audio_input(path, err);
    ASSERT_TRUE(file) << err;
    EXPECT_DOUBLE_EQ(file->seconds(), 1.5);
    EXPECT_DOUBLE_EQ(host::open_audio_input("tone:440:2.5", err)->seconds(), 2.5);
    EXPECT_DOUBLE_EQ(host::open_audio_input("tone:440", err)->seconds(), 0.0);

    const std::string fifo = dir.file("pipe.wav");
    std::jthread writer = pipe_in(path, fifo);
    auto piped = host::open_audio_input(fifo, err);
    ASSERT_TRUE(piped) << err;
    writer.join();  // the writer has gone: what it wrote is all there is
    EXPECT_DOUBLE_EQ(piped->seconds(), 0.0);
    piped->set_rate(8000);
    piped->set_rate(16000);  // a pipe cannot go back: it carries on
    const auto s = read_to_end(*piped, 100000);
    EXPECT_NEAR(static_cast<double>(s.size()), 1.5 * 16000, 110.0);
    EXPECT_NEAR(frequency(s, 1000, 20000, 16000), 440.0, 0.5);
}

// A chunk of loud-looking bytes after the audio of a WAV file, the RIFF size grown to hold it.
void append_loud_chunk(const std::string& path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const char chunk[] = {'j', 'u', 'n', 'k', 8, 0, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f};
    f.seekp(0, std::ios::end);
    f.write(chunk, sizeof chunk);
    const auto riff = static_cast<uint32_t>(f.tellp()) - 8;
    const char size[] = {static_cast<char>(riff & 0xff), static_cast<char>((riff >> 8) & 0xff),
                         static_cast<char>((riff >> 16) & 0xff), static_cast<char>(riff >> 24)};
    f.seekp(4);
    f.write(size, sizeof size);
}

// A file's peak is its largest sample magnitude over all channels, as libsndfile's own scan of
// the file finds it, whatever the format and whatever follows the audio in the file, and the
// same asked again.
TEST(FileInputTest, APeakIsTheLargestMagnitudeOfAnyChannel) {
    const struct {
        const char* name;
        int format;
        std::vector<short> frames;  // interleaved
        int channels;
        bool chunk_after;  // a chunk of loud-looking bytes after the audio
        double peak;
    } cases[] = {
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {100, 12000, -20000, 5}, 1, false, 20000.0 / 32768},
        {"positive.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {-3, 32767, 0, -32767}, 1, false, 32767.0 / 32768},
        {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {1000, -9, 2000, -32768, 0, 7}, 2, false, 1.0},
        {"silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0, 0, 0}, 1, false, 0.0},
        {"chunk.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {300, -9830, 4}, 1, true, 9830.0 / 32768},
        {"aiff.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {300, -9830, 4, 17}, 2, false, 9830.0 / 32768},
        {"flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {300, -9830, 4}, 1, false, 9830.0 / 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(c.name);
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = c.channels;
        info.format = c.format;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        const auto frames = static_cast<sf_count_t>(c.frames.size() / static_cast<size_t>(c.channels));
        ASSERT_EQ(sf_writef_short(sf, c.frames.data(), frames), frames);
        sf_close(sf);
        if (c.chunk_after) append_loud_chunk(path);
        // libsndfile's own scan, on a file of its own.
        SF_INFO check_info{};
        SNDFILE* check = sf_open(path.c_str(), SFM_READ, &check_info);
        ASSERT_NE(check, nullptr) << sf_strerror(nullptr);
        std::vector<double> ch(static_cast<size_t>(c.channels));
        ASSERT_EQ(
            sf_command(check, SFC_CALC_NORM_MAX_ALL_CHANNELS, ch.data(), static_cast<int>(ch.size() * sizeof(double))),
            0);
        sf_close(check);
        EXPECT_EQ(*std::max_element(ch.begin(), ch.end()), c.peak);

        std::string err;
        auto in = host::open_audio_input(path, err);
        ASSERT_TRUE(in) << err;
        EXPECT_EQ(in->peak(), c.peak);
        EXPECT_EQ(in->peak(), c.peak);
    }
}

// A long file's peak is scanned in parts side by side: its loudest sample counts wherever it
// lies, at the first frame, the last, on either side of a part's edge or in another channel,
// and a loud-looking chunk after the audio still does not.
TEST(FileInputTest, ALongFilesPeakIsFoundInWhicheverPartItLies) {
    const sf_count_t mono = sf_count_t{9} << 20;  // frames: over 16 MiB of samples, four parts
    const sf_count_t stereo = mono / 2;
    const struct {
        const char* name;
        int channels;
        sf_count_t at;  // the loud frame
        int channel;
        short value;
    } cases[] = {
        {"first", 1, 0, 0, -31000},
        {"last", 1, mono - 1, 0, 29000},
        {"before an edge", 1, mono / 4 - 1, 0, 30001},
        {"after an edge", 1, mono / 4, 0, -30002},
        {"second channel", 2, stereo * 3 / 4 + 5, 1, -32768},
        {"last of two channels", 2, stereo - 1, 1, 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("long.wav");
        const sf_count_t n = c.channels == 1 ? mono : stereo;
        std::vector<short> samples(static_cast<size_t>(n * c.channels));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(static_cast<int>(i % 2001) - 1000);
        samples[static_cast<size_t>(c.at * c.channels + c.channel)] = c.value;
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = c.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_short(sf, samples.data(), n), n);
        sf_close(sf);
        append_loud_chunk(path);
        std::string err;
        auto in = host::open_audio_input(path, err);
        ASSERT_TRUE(in) << err;
        EXPECT_EQ(in->peak(), std::abs(c.value) / 32768.0);
    }
}

// A pipe's frames are read on a thread of their own through a ring: the card is given the
// same samples as from the file itself, whatever the channels and however it asks for them,
// also when the recording is many times the ring.
TEST(FileInputTest, APipeGivesTheSamplesOfTheFile) {
    TempDir dir;
    for (const std::vector<double>& amps : {std::vector<double>{0.5}, {0.5, 0.2, 0.1}}) {
        SCOPED_TRACE(amps.size());
        const std::string path = dir.file("tone" + std::to_string(amps.size()) + ".wav");
        write_tone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 440.0, 4.0, amps);
        std::string err;
        auto file = host::open_audio_input(path, err);
        ASSERT_TRUE(file) << err;
        file->set_rate(16000);
        const auto expected = read_to_end(*file, 200000);

        const std::string fifo = dir.file("pipe" + std::to_string(amps.size()) + ".wav");
        std::jthread writer = pipe_in(path, fifo);
        auto piped = host::open_audio_input(fifo, err);
        ASSERT_TRUE(piped) << err;
        piped->set_rate(16000);
        std::vector<float> got;
        float buf[997];
        for (size_t n = 1; !piped->ended() && got.size() < 200000; n = (n + 89) % 997 + 1) {
            piped->read(buf, n);
            got.insert(got.end(), buf, buf + n);
        }
        writer.join();
        // Both run on a little past the end, in silence, as far as their last reads went.
        ASSERT_GT(expected.size(), 60000u);
        const size_t n = std::min(got.size(), expected.size());
        EXPECT_GT(n + 1000, expected.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), expected.begin()));
    }
}

TEST(FileInputTest, InputsThatCannotBeOpenedSayWhy) {
    TempDir dir;
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "this is not a recording\n";
    struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {dir.file("missing.wav"), "no such file"},
        {dir.file(""), "directory"},
        {text, "not an audio file"},
    };
    for (const auto& c : cases) {
        std::string err;
        auto in = host::open_audio_input(c.name, err);
        EXPECT_FALSE(in) << c.name;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_NE(err.find(c.name), std::string::npos) << err;
    }
}

// SDL's disk driver stands in for a capture device: it reads raw samples from a file at the
// pace of a real device.
class LiveInputTest : public ::testing::Test {
  protected:
    TempDir dir;
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        const std::string raw = dir.file("in.raw");
        std::ofstream f(raw, std::ios::binary);
        for (int i = 0; i < 48000 * 3; ++i) {
            const float v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
            f.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
        setenv("SDL_DISKAUDIOFILEIN", raw.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILEIN");
    }
};

TEST_F(LiveInputTest, ANamedDeviceThatIsNotThereIsRefused) {
    std::string err;
    auto in = host::open_audio_input("live:no such device", err);
    EXPECT_FALSE(in);
    EXPECT_NE(err.find("no such audio capture device: \"no such device\""), std::string::npos) << err;
}

TEST_F(LiveInputTest, TheDefaultDeviceDeliversWhatItHears) {
    std::string err;
    auto in = host::open_audio_input("live", err);
    ASSERT_TRUE(in) << err;
    EXPECT_TRUE(in->live());
    in->set_rate(16000);
    in->start();
    const uint64_t t0 = in->device_ns();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (in->device_ns() < t0 + 400'000'000 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(in->device_ns(), t0 + 400'000'000) << "the device delivered nothing";
    // What the clock says has arrived is there to be read.
    std::vector<float> s(6400);
    in->read(s.data(), s.size());
    EXPECT_NEAR(frequency(s, 100, s.size(), 16000), 1000.0, 1.0);
    EXPECT_NEAR(peak(s, 100, s.size()), 0.5f, 0.01f);
}

TEST_F(LiveInputTest, UnderRealPacingTheClockFollowsTheDevice) {
    std::string err;
    auto in = host::open_audio_input("live", err);
    ASSERT_TRUE(in) << err;
    host::audio_input* dev = in.get();
    pc::machine_reset();
    pc::clock_configure(pc::pacing::real_time, 0);
    host::sound_setup(host::sound_options{}, std::move(in));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dev->device_ns() < 200'000'000 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pc::boundary();
    const uint64_t now = pc::clock_now_ns();
    EXPECT_GE(now, 200'000'000u);
    EXPECT_LE(now, dev->device_ns());
    host::sound_teardown();
    pc::clock_reset();
}

}  // namespace
