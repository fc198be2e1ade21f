// The live MIDI output port: what --midi-out asks for, the port on a private JACK server
// received by an RtMidi input, and one line of our own where there is nothing to talk to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/midiport.h"
#include "support/jackreceiver.h"
#include "support/soundservers.h"

namespace {

using bytes = std::vector<uint8_t>;

// An empty value counts as ALSA with no destination. The text divides at its first colon only, so
// "jack:synth:midi_in" gives the API jack and the destination "synth:midi_in", and "alsa:14:0"
// keeps "14:0" whole. A colon with nothing after it is refused, and so is an API name in capitals.
TEST(MidiRequest, ApiAndDestination) {
    struct Case {
        const char* value;
        bool ok;
        // In the rows with ok false, this and the destination only fill the row: the loop compares
        // them just for accepted values.
        host::midi_api api;
        const char* destination;
    };
    const Case cases[] = {
        {"", true, host::midi_api::alsa, ""},
        {"alsa", true, host::midi_api::alsa, ""},
        {"jack", true, host::midi_api::jack, ""},
        {"alsa:14:0", true, host::midi_api::alsa, "14:0"},
        {"jack:synth:midi_in", true, host::midi_api::jack, "synth:midi_in"},
        {"alsa:Midi Through", true, host::midi_api::alsa, "Midi Through"},
        {"jack:", false, host::midi_api::alsa, ""},
        {"oss", false, host::midi_api::alsa, ""},
        {"JACK", false, host::midi_api::alsa, ""},
    };
    for (const Case& c : cases) {
        // Both are made anew for each row, so an earlier row's result or error text cannot satisfy
        // a later check.
        host::midi_port_request r;
        std::string err;
        EXPECT_EQ(host::parse_midi_request(c.value, r, err), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(r.api, c.api) << c.value;
            EXPECT_EQ(r.destination, c.destination) << c.value;
        } else {
            EXPECT_NE(err.find("--midi-out"), std::string::npos) << err;
        }
    }
}

class JackPort : public ::testing::Test {
  protected:
    // Each test gets its own fixture and so its own server object, which outlives the receiver and
    // the port local to the test body.
    testsupport::jack_server jack;
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!jack.start()) GTEST_SKIP() << "no JACK server for the test: " << jack.reason();
    }
};

TEST_F(JackPort, EveryMessageArrivesWholeAndInOrder) {
    // The receiver comes first because the port is opened onto it by name, and opening fails when
    // the destination does not exist.
    testsupport::jack_receiver rx;
    std::string err;
    auto port = host::open_midi_port({host::midi_api::jack, testsupport::jack_receiver::port}, err);
    ASSERT_TRUE(port) << err;
    // Notes on and off on two channels, a repeated status (no running status is made of it),
    // and the all-notes-off that closes a take.
    const std::vector<bytes> sent = {
        {0x90, 69, 100}, {0x90, 81, 64}, {0x80, 69, 0}, {0x91, 40, 1}, {0x80, 81, 0}, {0x81, 40, 0}, {0xB0, 123, 0},
    };
    for (const bytes& m : sent) port->send(m.data(), m.size());
    EXPECT_EQ(rx.wait_for(sent.size()), sent);
}

TEST_F(JackPort, MessagesSentJustBeforeClosingAreNotLost) {
    testsupport::jack_receiver rx;
    std::string err;
    auto port = host::open_midi_port({host::midi_api::jack, testsupport::jack_receiver::port}, err);
    ASSERT_TRUE(port) << err;
    std::vector<bytes> sent;
    // Note numbers 0 to 99 are valid MIDI data bytes and make each message different, so a lost or
    // swapped one shows in the comparison of all 101.
    for (uint8_t n = 0; n < 100; ++n) sent.push_back({0x90, n, 1});
    sent.push_back({0xB0, 123, 0});
    for (const bytes& m : sent) port->send(m.data(), m.size());
    // The port is destroyed before anything is awaited, so messages still queued have to go out
    // during its closing.
    port.reset();
    EXPECT_EQ(rx.wait_for(sent.size()), sent);
}

TEST_F(JackPort, WithoutADestinationThePortIsThereToConnectTo) {
    std::string err;
    auto port = host::open_midi_port({host::midi_api::jack, ""}, err);
    ASSERT_TRUE(port) << err;
    std::string listed;
    EXPECT_TRUE(jack.wait_for_port("Mirelath:Mirelath", listed)) << listed << jack.log();
}

TEST_F(JackPort, ADestinationThatIsNotThereIsOneLine) {
    // The capture surrounds the opening, so text the sound library itself prints would show up
    // below; the reason belongs in err alone.
    testing::internal::CaptureStderr();
    std::string err;
    auto port = host::open_midi_port({host::midi_api::jack, "nobody:in"}, err);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(port);
    EXPECT_EQ(err, "MIDI output: JACK has no port \"nobody:in\"");
    EXPECT_EQ(stderr_text, "");
}

// Nothing to talk to: no JACK server under the name asked for, no ALSA sequencer device.
TEST(MidiPortMissing, NoServerIsOneLineOfOurOwn) {
    // The process id keeps the name from matching a server that happens to run.
    testsupport::scoped_env name("JACK_DEFAULT_SERVER", "mirelath-none-" + std::to_string(getpid()));
    struct Case {
        host::midi_api api;
        const char* what;
    };
    std::vector<Case> cases = {{host::midi_api::jack, "JACK"}};
    // With a sequencer device present the ALSA port could open, so its failure is expected only
    // where the device node is absent.
    if (access("/dev/snd/seq", F_OK) != 0) cases.push_back({host::midi_api::alsa, "ALSA"});
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        std::string err;
        auto port = host::open_midi_port({c.api, ""}, err);
        // This also ends the capture, which must happen before the next row starts another.
        const std::string stderr_text = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(port) << c.what;
        EXPECT_EQ(err.rfind("MIDI output: cannot reach ", 0), 0u) << err;
        EXPECT_NE(err.find(c.what), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        EXPECT_EQ(stderr_text, "") << c.what;
    }
}

}  // namespace
