// The whole program on live paths: without any sound device, and (with servers the tests
// start themselves) capturing through PulseAudio and sending through a JACK MIDI port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/resampler.h"
#include "platform/pc/card.h"
#include "support/jackreceiver.h"
#include "support/soundservers.h"
#include "support/tempdir.h"
#include "support/wavfile.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;
// For a sanitizer build: leaks of the sound libraries that are not the program's.
const std::string lsan =
    "LSAN_OPTIONS=suppressions='" + std::string(MIRELATH_SOURCE_DIR) + "/tests/support/lsan-soundlibs.supp'";

struct run_result {
    int status;
    std::string out, err;
};

bool wait_for_capture_stream();

class LiveProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
    }
    // Runs mirelath in the temporary directory with `env` (-u NAME words first, then
    // NAME=VALUE words) added.
    run_result run(const std::string& args, const std::string& env = "") {
        // (A run that finds a device after all would capture until stopped: it is cut short.)
        const std::string cmd = "cd '" + dir.path().string() + "' && timeout -s INT 60 env " + env + " PATH='" + build +
                                ":/usr/bin:/bin' " + lsan + " SDL_VIDEODRIVER=none '" + build +
                                "/mirelath' --display none " + args + " >out.txt 2>err.txt </dev/null";
        const int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, scoped_tempdir::read(dir.path() / "out.txt"),
                scoped_tempdir::read(dir.path() / "err.txt")};
    }
    // Starts mirelath in the temporary directory; its pid. Its output goes to out.txt and
    // err.txt there.
    pid_t start(const std::string& args) {
        return testsupport::spawn_logged({"sh", "-c",
                                          "cd '" + dir.path().string() + "' && PATH='" + build + ":/usr/bin:/bin' " +
                                              lsan + " SDL_VIDEODRIVER=none exec '" + build +
                                              "/mirelath' --display none " + args + " >out.txt 2>err.txt </dev/null"},
                                         "");
    }
    // Stops it as the operator would (SIGINT, which writes the file) and waits for its end.
    run_result stop(pid_t pid) {
        kill(pid, SIGINT);
        int st = 0;
        waitpid(pid, &st, 0);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, scoped_tempdir::read(dir.path() / "out.txt"),
                scoped_tempdir::read(dir.path() / "err.txt")};
    }
    // With the program `pid` listening (it has a capture stream), `wav` is played into the
    // null sink to its end; then the program is stopped as the operator would.
    run_result hear(const testsupport::pulse_server& pulse, pid_t pid, const std::string& wav) {
        const bool listens = wait_for_capture_stream();
        EXPECT_TRUE(listens) << pulse.log() << scoped_tempdir::read(dir.path() / "err.txt");
        if (listens) {
            const pid_t player = pulse.play(wav);
            EXPECT_GT(player, 0);
            int st = 0;
            if (player > 0) waitpid(player, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "paplay failed";
        }
        return stop(pid);
    }
    std::string tones(const std::string& name, const std::string& notes, int rate) {
        const std::string cmd = "'" + build + "/make_tones' '" + (dir.path() / name).string() + "' " +
                                std::to_string(rate) + " " + notes + " >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return (dir.path() / name).string();
    }
    std::string csv(const std::string& mid) {
        const std::string cmd =
            "midicsv '" + (dir.path() / mid).string() + "' > '" + (dir.path() / "csv.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "midicsv refused " << mid;
        return scoped_tempdir::read(dir.path() / "csv.txt");
    }
    scoped_tempdir dir{"live"};
};

using message = std::vector<uint8_t>;

// The channel events of a file as midicsv lists them, as the bytes a port sends for them.
std::vector<message> channel_events(const std::string& csv) {
    std::vector<message> out;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string track, time, type;
        std::getline(f, track, ',');
        std::getline(f, time, ',');
        std::getline(f, type, ',');
        int ch = 0, a = 0, b = 0;
        char comma;
        f >> ch >> comma >> a >> comma >> b;
        uint8_t status = 0;
        if (type == " Note_on_c") status = 0x90;
        if (type == " Note_off_c") status = 0x80;
        if (type == " Control_c") status = 0xB0;
        if (status) out.push_back({uint8_t(status | ch), uint8_t(a), uint8_t(b)});
    }
    return out;
}

// Waits (at most 10 s) until the sound server has a capture stream: the program listens.
bool wait_for_capture_stream() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string out = testsupport::output_of({"pactl", "list", "short", "source-outputs"});
        if (!out.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The live input's resampler, fed a device's callbacks one at a time: whatever the rates, the
// sound of each callback is handed out with that callback but for the filter's half length
// (a filter that works by blocks would hold back 10 to 40 ms and hand out in bursts, and the
// card would hear it that much later), it stands where it was heard, and it is the sound.
TEST(LiveResampler, HandsOutEachCallbackWithItAndTheToneWhereItWas) {
    struct Case {
        double in_hz, out_hz;
        size_t callback;
    };
    const Case cases[] = {
        {48000, pc::card_default_rate_hz, 256},  // the card's default rate
        {48000, pc::card_default_rate_hz, 1024},
        {44100, pc::card_default_rate_hz, 441},
        {48000, 8000, 256},
        {16000, 44100, 160},  // up
        {48000, 88000, 256},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::to_string(c.in_hz) + " Hz to " + std::to_string(c.out_hz) + " Hz in " + std::to_string(c.callback);
        host::resampler rs;
        ASSERT_TRUE(rs.plan(c.in_hz, c.out_hz, true)) << what;
        const size_t onset = static_cast<size_t>(c.in_hz) + 37;  // after a second of silence
        const size_t total = 2 * static_cast<size_t>(c.in_hz);
        // The filter's half length is about 20 samples at the lower rate: 1.2 ms at the card's.
        const double held_at_most = 24.0 * c.out_hz / std::min(c.in_hz, c.out_hz);
        std::vector<float> out, piece(c.callback);
        size_t fed = 0;
        double worst = 0;
        while (fed < total) {
            for (size_t i = 0; i < c.callback; ++i) {
                const size_t j = fed + i;
                const double t = static_cast<double>(j) - static_cast<double>(onset);
                const double v = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * t / c.in_hz);
                piece[i] = j < onset ? 0.0f : static_cast<float>(v);
            }
            rs.push(piece.data(), piece.size(), out);
            fed += piece.size();
            const double due = static_cast<double>(fed) * c.out_hz / c.in_hz;
            worst = std::max(worst, due - static_cast<double>(out.size()));
        }
        EXPECT_LE(worst, held_at_most) << what;
        size_t first = 0;
        while (first < out.size() && std::fabs(out[first]) < 0.02f) ++first;
        ASSERT_LT(first, out.size()) << what;
        const double heard = static_cast<double>(onset) / c.in_hz;
        EXPECT_NEAR(static_cast<double>(first) / c.out_hz, heard, 0.001) << what;
        float peak = 0;
        for (size_t i = out.size() * 3 / 4; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_NEAR(peak, 0.5f, 0.02f) << what;
    }
}

// A machine without sound: no card for ALSA, no PulseAudio or JACK server to reach. SDL either
// tries its back ends in turn or is told which one to use; either way the sound libraries'
// own diagnostics stay off the terminal and one line says what to do instead.
TEST_F(LiveProgram, WithoutSoundOneHelpfulLine) {
    // An empty ALSA configuration has no devices at all, whatever the machine's own says (a
    // desktop's may route ALSA to a sound server); no runtime folder holds a server's socket.
    const fs::path empty = dir.path() / "alsa-empty.conf";
    std::ofstream(empty) << "";
    const fs::path none = dir.path() / "no-runtime";
    const std::string nothing = "ALSA_CONFIG_PATH='" + empty.string() +
                                "' ALSA_CARD=mirelath_no_such_card XDG_RUNTIME_DIR='" + none.string() +
                                "' PULSE_SERVER=unix:" + none.string() + "/pulse JACK_DEFAULT_SERVER=mirelath-none ";
    struct Case {
        const char* args;
        const char* env;
        int status;
    };
    const Case cases[] = {
        {"", "-u SDL_AUDIODRIVER", 1},
        {"", "SDL_AUDIODRIVER=alsa", 1},
        {"--input live", "-u SDL_AUDIODRIVER", 1},
        {"--input live", "SDL_AUDIODRIVER=alsa", 1},
        {"--input live:hw9", "SDL_AUDIODRIVER=alsa", 1},
        {"--input=live:hw9", "-u SDL_AUDIODRIVER", 1},
    };
    for (const Case& c : cases) {
        const run_result r = run(c.args, std::string(c.env) + " " + nothing);
        const std::string what = std::string(c.args) + " with " + c.env;
        EXPECT_EQ(r.status, c.status) << what;
        ASSERT_FALSE(r.err.empty()) << what;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ":\n" << r.err;
        EXPECT_EQ(r.err.rfind("mirelath: ", 0), 0u) << what << ":\n" << r.err;
        EXPECT_NE(r.err.find("--input FILE"), std::string::npos) << what << ":\n" << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << what << ":\n" << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "test.mid")) << what;
    }
}

// Every channel event the file holds goes out of the JACK port, the same bytes in the same
// order: the notes as note tracking finds them and the closing all-notes-off.
TEST_F(LiveProgram, TheMidiPortSendsWhatTheFileHolds) {
    testsupport::jack_server jack;
    if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
    testsupport::jack_receiver rx;
    const std::string wav = tones("seq.wav", "0:0.2,72:0.4,0:0.2,76:0.4,79:0.3,0:0.2", 22050);
    const run_result r = run("--input '" + wav + "' --pace real --midi-out jack:" + testsupport::jack_receiver::port);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("MIDI output"), std::string::npos) << r.err;
    const std::vector<message> file = channel_events(csv("test.mid"));
    ASSERT_GE(file.size(), 4u);  // three notes at least, and the closing event
    EXPECT_EQ(file.back(), (message{0xB0, 123, 0}));
    EXPECT_EQ(rx.wait_for(file.size()), file);
}

// `hz` sounding together, the mix at `amplitude` of full scale.
void write_chord(const fs::path& p, const std::vector<double>& hz, double amplitude, double seconds, int rate) {
    std::vector<int16_t> s(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i) {
        double v = 0;
        for (double f : hz) v += std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / rate);
        s[i] = static_cast<int16_t>(std::lround(32767.0 * amplitude * v / static_cast<double>(hz.size())));
    }
    testsupport::write_wav(p, static_cast<uint32_t>(rate), s);
}

// At virtual pace the live port leaves the recording as it is: the same file, byte for byte,
// and the same blocks counted and analysed, with the port open as without it; and the port
// sends what the file holds.
TEST_F(LiveProgram, TheFileIsTheSameWithAndWithoutTheMidiPort) {
    testsupport::jack_server jack;
    if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
    testsupport::jack_receiver rx;
    struct Case {
        const char* what;
        std::vector<double> hz;
        double amplitude, seconds;
    };
    const Case cases[] = {
        {"C3 E3 G3 near full scale", {130.81, 164.81, 196.0}, 0.6, 2.0},
        {"A3 C#4 E4 just above the level gate", {220.0, 277.18, 329.63}, 0.1, 3.0},
        {"F4 A4 C5", {349.23, 440.0, 523.25}, 0.3, 1.0},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path wav = dir.path() / "chord.wav";
        write_chord(wav, c.hz, c.amplitude, c.seconds, 44100);
        const std::string input = "--input '" + wav.string() + "' --pace virtual";
        const run_result plain = run(input);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const std::string without = scoped_tempdir::read(dir.path() / "test.mid");
        fs::remove(dir.path() / "test.mid");
        const run_result live = run(input + " --midi-out jack:" + testsupport::jack_receiver::port);
        ASSERT_EQ(live.status, 0) << live.err;
        EXPECT_EQ(live.err.find("MIDI output"), std::string::npos) << live.err;
        EXPECT_EQ(live.err, plain.err);  // the summary: blocks counted and analysed, note-ons
        const std::string with = scoped_tempdir::read(dir.path() / "test.mid");
        EXPECT_FALSE(with.empty());
        EXPECT_TRUE(with == without) << "the file differs with the port open";

        const std::vector<message> file = channel_events(csv("test.mid"));
        ASSERT_GE(file.size(), 4u);
        sent += file.size();
        const std::vector<message> got = rx.wait_for(sent);
        ASSERT_EQ(got.size(), sent);
        EXPECT_EQ(std::vector<message>(got.end() - static_cast<long>(file.size()), got.end()), file);
    }
}

// No server, or no such destination: one line, and the run goes on with the file alone, as
// it would without the option.
TEST_F(LiveProgram, AMidiPortThatCannotOpenIsOneLineAndTheFileIsWritten) {
    testsupport::jack_server jack;
    if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
    const std::string wav = tones("c.wav", "72:0.4,0:0.2", 22050);
    const run_result plain = run("--input '" + wav + "'");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string expected = csv("test.mid");
    struct Case {
        const char* option;
        const char* env;
        const char* reason;
    };
    const Case cases[] = {
        {"--midi-out jack:nobody:in", "", "JACK has no port \"nobody:in\""},
        {"--midi-out jack", "JACK_DEFAULT_SERVER=mirelath-none", "cannot reach JACK"},
        {"--midi-out=alsa:mirelath-nobody", "", "MIDI output"},  // no sequencer, or no such port
    };
    for (const Case& c : cases) {
        fs::remove(dir.path() / "test.mid");
        const run_result r = run("--input '" + wav + "' " + c.option, c.env);
        EXPECT_EQ(r.status, 0) << c.option << ": " << r.err;
        EXPECT_EQ(csv("test.mid"), expected) << c.option;
        const size_t first = r.err.find('\n');
        ASSERT_NE(first, std::string::npos) << c.option;
        const std::string line = r.err.substr(0, first);
        EXPECT_EQ(line.rfind("mirelath: MIDI output: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_NE(line.find("going on without it"), std::string::npos) << line;
        EXPECT_EQ(r.err.find("MIDI output", first), std::string::npos) << r.err;  // once
    }
}

// Live capture through a real sound server: a tone played into PulseAudio's null sink is
// heard on its monitor, the default source, through SDL's PulseAudio back end.
TEST_F(LiveProgram, AToneThroughTheSoundServerIsItsNote) {
    testsupport::pulse_server pulse;
    if (!pulse.start()) GTEST_SKIP() << "no PulseAudio server for the test: " << pulse.reason();
    testsupport::jack_server jack;
    if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
    testsupport::jack_receiver rx;
    const std::string a4 = tones("a4.wav", "0:0.3,69:1.5,0:0.3", 48000);
    const pid_t pid = start(std::string("--input live --midi-out jack:") + testsupport::jack_receiver::port);
    const run_result r = hear(pulse, pid, a4);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string events = csv("test.mid");
    EXPECT_NE(events.find("Note_on_c, 0, 69,"), std::string::npos) << events;
    EXPECT_NE(events.find("Note_off_c, 0, 69,"), std::string::npos) << events;
    // And the port sent what the file holds.
    const std::vector<message> file = channel_events(events);
    EXPECT_EQ(rx.wait_for(file.size()), file);
}

// A sound server's monitor source (what goes to its null sink) is named like any capture
// device, and a name that is not found lists it among the devices there are.
TEST_F(LiveProgram, AMonitorSourceIsFoundByItsName) {
    testsupport::pulse_server pulse;
    if (!pulse.start()) GTEST_SKIP() << "no PulseAudio server for the test: " << pulse.reason();
    const std::string monitor = "Monitor of Null Output";  // the null sink's, as SDL names it
    const run_result wrong = run("--input live:nosuch", "-u SDL_AUDIO_INCLUDE_MONITORS");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("no such audio capture device: \"nosuch\" (found: "), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("\"" + monitor + "\""), std::string::npos) << wrong.err;

    const std::string a4 = tones("a4.wav", "0:0.3,69:1.5,0:0.3", 48000);
    const run_result r = hear(pulse, start("--input 'live:" + monitor + "'"), a4);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string events = csv("test.mid");
    EXPECT_NE(events.find("Note_on_c, 0, 69,"), std::string::npos) << events;
}

// A file written with --tempo block, read with its own tempo map (midicsv's events, the
// tempo events wherever they are), has its notes where the sound had them, within a block.
TEST_F(LiveProgram, WithTheBlockTempoNotesComeAtTheTimeTheyWereHeard) {
    const std::string wav = tones("seq.wav", "0:0.5,72:0.6,0:0.4,76:0.6,0:0.4,79:0.5,0:0.3", 22050);
    const run_result r = run("--input '" + wav + "' --tempo block");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string events = csv("test.mid");
    int tpq = 0;
    struct tempo_at {
        long tick;
        double us;
    };
    std::vector<tempo_at> tempos;
    std::vector<std::pair<long, int>> ons;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string track, tick, type, a, b;
        std::getline(f, track, ',');
        std::getline(f, tick, ',');
        std::getline(f, type, ',');
        std::getline(f, a, ',');
        std::getline(f, b, ',');
        if (type == " Header") {
            std::string n;
            std::getline(f, n, ',');
            tpq = std::stoi(n);
        }
        if (type == " Tempo") tempos.push_back({std::stol(tick), std::stod(a)});
        if (type == " Note_on_c") ons.push_back({std::stol(tick), std::stoi(b)});
    }
    ASSERT_EQ(tpq, 15);
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_EQ(tempos[0].us, 238154);
    auto seconds = [&](long tick) {
        double s = 0, at = 0, us = 500000;
        for (const tempo_at& t : tempos) {
            if (t.tick > tick) break;
            s += (t.tick - at) * us / tpq / 1e6;
            at = t.tick;
            us = t.us;
        }
        return s + (tick - at) * us / tpq / 1e6;
    };
    const double block = 256.0 / pc::card_default_rate_hz;
    const std::vector<std::pair<double, int>> heard = {{0.5, 72}, {1.5, 76}, {2.5, 79}};
    ASSERT_EQ(ons.size(), heard.size()) << events;
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(ons[i].second, heard[i].second);
        EXPECT_LE(std::fabs(seconds(ons[i].first) - heard[i].first), block) << heard[i].second;
    }
    // Without the option the file is as designed.
    const run_result plain = run("--input '" + wav + "'");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string fixed = csv("test.mid");
    EXPECT_NE(fixed.find("1, 0, Tempo, 500000\n"), std::string::npos) << fixed;
    std::string same = events;
    same.replace(same.find("Tempo, 238154"), 13, "Tempo, 500000");
    EXPECT_EQ(fixed, same);
}

}  // namespace
