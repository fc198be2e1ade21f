// The whole program in the designed analysis on inputs whose analysis finds one note twice in a
// block or makes velocities jump: the file it writes, read from its bytes, has exactly one
// note-off for every note-on, before the note starts again (or the closing all-notes-off).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/wavfile.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;

// A full-scale sine of `hz` hertz, `rate` samples a second.
void write_sine_wav(const fs::path& p, uint32_t rate, double hz, uint32_t frames) {
    std::vector<int16_t> s(frames);
    for (uint32_t i = 0; i < frames; ++i)
        s[i] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2.0 * M_PI * hz * i / rate)));
    testsupport::write_wav(p, rate, s);
}

struct channel_event {
    uint32_t tick;
    uint8_t status, data1, data2;
};

uint32_t be32(const std::string& f, size_t at) {
    return (uint32_t(uint8_t(f[at])) << 24) | (uint32_t(uint8_t(f[at + 1])) << 16) |
           (uint32_t(uint8_t(f[at + 2])) << 8) | uint8_t(f[at + 3]);
}

// The channel events of the file's second track, read from its bytes; false when the bytes are
// not the two tracks of a Standard MIDI File.
bool second_track_events(const std::string& f, std::vector<channel_event>& out) {
    if (f.size() < 22 || f.compare(0, 4, "MThd") != 0) return false;
    size_t p = 14;
    if (f.compare(p, 4, "MTrk") != 0) return false;
    p += 8 + be32(f, p + 4);
    if (p + 8 > f.size() || f.compare(p, 4, "MTrk") != 0) return false;
    const size_t end = p + 8 + be32(f, p + 4);
    if (end != f.size()) return false;
    p += 8;
    uint32_t tick = 0;
    while (p < end) {
        uint32_t d = 0;
        uint8_t b;
        do {
            b = uint8_t(f[p++]);
            d = (d << 7) | (b & 0x7F);
        } while ((b & 0x80) && p < end);
        tick += d;
        if (p + 3 > end) return false;
        const uint8_t status = uint8_t(f[p]);
        if (status == 0xFF) {
            p += 3 + uint8_t(f[p + 2]);
        } else if (status >= 0x80 && status < 0xF0) {
            out.push_back({tick, status, uint8_t(f[p + 1]), uint8_t(f[p + 2])});
            p += 3;
        } else {
            return false;
        }
    }
    return p == end;
}

// The events that break the pairing, one line each (the first ten, then how many in all): a
// note-on for a key that sounds, a note-off for a key that does not. The closing all-notes-off
// ends whatever sounds.
std::string unpaired(const std::vector<channel_event>& events) {
    bool sounding[128] = {};
    std::ostringstream bad;
    int count = 0;
    for (const channel_event& e : events) {
        const uint8_t kind = e.status & 0xF0;
        if (kind == 0xB0 && e.data1 == 0x7B) {
            for (bool& s : sounding) s = false;
            continue;
        }
        if (kind != 0x90 && kind != 0x80) continue;
        const bool on = kind == 0x90 && e.data2 > 0;
        if (sounding[e.data1 & 0x7F] == on && ++count <= 10)
            bad << "tick " << e.tick << ": note-" << (on ? "on" : "off") << " for key " << int(e.data1) << "\n";
        sounding[e.data1 & 0x7F] = on;
    }
    if (count > 10) bad << count << " in all\n";
    return bad.str();
}

struct pairing_case {
    const char* what;
    const char* input;  // the option's value, or a file the test makes (see make_input)
};

// Inputs that made unpaired events: the tone at half the card's rate and at 1 Hz (poles that
// snap to one note), a slow sine recorded at 2 samples a second (both, and jumps), random tones
// (a note found twice while it sounds, then gone; velocities that jump) and a sweep near full
// scale across the card's range.
const pairing_case cases[] = {
    {"a tone at half the card's rate", "tone:8062:3"},   {"a tone of 1 Hz", "tone:1:3"},
    {"a slow sine at 2 samples a second", "slow.wav"},   {"random tones for three minutes", "random.wav"},
    {"random tones whose velocities jump", "jumps.wav"}, {"a sweep near full scale", "sweep.wav"},
};

class Pairing : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
    }

    void make_tones(const std::string& out, const std::string& args, const std::string& environment = "") {
        const std::string cmd =
            environment + " '" + build + "/make_tones' '" + (dir.path() / out).string() + "' " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // The path of a file the test makes, or the option's value as it is.
    std::string make_input(const std::string& name) {
        if (name == "slow.wav") {
            write_sine_wav(dir.path() / name, 2, 0.1, 240);
        } else if (name == "random.wav") {
            make_tones(name, "22050 --random 180 1");
        } else if (name == "jumps.wav") {
            make_tones(name, "22050 --random 60 2");
        } else if (name == "sweep.wav") {
            std::ostringstream notes;
            for (int n = 13; n <= 120; n += 3) notes << (n == 13 ? "" : ",") << n << ":0.3,0:0.1";
            make_tones(name, "11025 " + notes.str(), "MAKE_TONES_AMPLITUDE=0.9");
        } else {
            return name;
        }
        return (dir.path() / name).string();
    }

    scoped_tempdir dir{"pairing"};
};

TEST_F(Pairing, EveryNoteOnHasExactlyOneNoteOff) {
    for (const pairing_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.path() / "test.mid");
        const std::string input = make_input(c.input);
        const std::string cmd = "cd '" + dir.path().string() + "' && env PATH='" + build +
                                ":/usr/bin:/bin' SDL_AUDIODRIVER=none SDL_VIDEODRIVER=none '" + build +
                                "/mirelath' --input '" + input + "' --display none >out.txt 2>err.txt </dev/null";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n"
                                                           << scoped_tempdir::read(dir.path() / "err.txt");

        std::vector<channel_event> events;
        ASSERT_TRUE(second_track_events(scoped_tempdir::read(dir.path() / "test.mid"), events));
        int ons = 0;
        for (const channel_event& e : events) ons += (e.status & 0xF0) == 0x90 && e.data2 > 0;
        EXPECT_GT(ons, 3);
        EXPECT_EQ(unpaired(events), "");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().status, 0xB0);  // the closing all-notes-off
        EXPECT_EQ(events.back().data1, 0x7B);

        // An outside reader takes the file too.
        const std::string csv = "/usr/bin/midicsv '" + (dir.path() / "test.mid").string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(csv.c_str()), 0);
    }
}

}  // namespace
