#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/options.h"

namespace {

using host::parse_options;
using host::platform_options;

TEST(Options, PlatformOptionsComeOffAndTheRestIsCounted) {
    platform_options o;
    std::string err;
    ASSERT_TRUE(parse_options({"--input", "song.wav", "x", "--pace=real", "--", "--heap"}, o, err));
    EXPECT_EQ(o.input, host::input_kind::file);
    EXPECT_EQ(o.input_file, "song.wav");
    EXPECT_EQ(o.pace, host::pace_kind::real_time);
    EXPECT_EQ(o.program_args, (std::vector<std::string>{"x", "--heap"}));
}

TEST(Options, InputsAndNumbers) {
    platform_options o;
    std::string err;
    ASSERT_TRUE(parse_options({"--input", "tone:440:2.5", "--heap", "200000", "--dma", "3",
                               "--irq", "7", "--display", "none", "--png", "s.png"},
                              o, err));
    EXPECT_EQ(o.input, host::input_kind::tone);
    EXPECT_EQ(o.tone_hz, 440.0);
    EXPECT_EQ(o.tone_seconds, 2.5);
    EXPECT_EQ(o.heap_bytes, 200000u);
    EXPECT_EQ(o.dma, 3);
    EXPECT_EQ(o.irq, 7);
    EXPECT_EQ(o.display, host::display_choice::none);
    EXPECT_EQ(o.png, "s.png");
    platform_options l;
    ASSERT_TRUE(parse_options({"--input=live:hw1"}, l, err));
    EXPECT_EQ(l.input, host::input_kind::live);
    EXPECT_EQ(l.input_file, "hw1");
    EXPECT_TRUE(l.input_given);
}

// The port's value is optional, so a word after a bare --midi-out stays the program's unless
// it names an API.
TEST(Options, MidiOutAndTempo) {
    struct Case {
        std::vector<std::string> argv;
        bool midi_out;
        const char* spec;
        bool tempo_block;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{}, false, "", false, {}},
        {{"--midi-out"}, true, "", false, {}},
        {{"--midi-out", "x"}, true, "", false, {"x"}},
        {{"--midi-out", "jack"}, true, "jack", false, {}},
        {{"--midi-out", "alsa:14:0", "x"}, true, "alsa:14:0", false, {"x"}},
        {{"--midi-out=jack:synth:in"}, true, "jack:synth:in", false, {}},
        {{"--tempo", "block", "--midi-out"}, true, "", true, {}},
        {{"--tempo=block", "--tempo=fixed"}, false, "", false, {}},
    };
    for (const Case& c : cases) {
        platform_options o;
        std::string err;
        ASSERT_TRUE(parse_options(c.argv, o, err)) << err;
        EXPECT_EQ(o.midi_out, c.midi_out) << ::testing::PrintToString(c.argv);
        EXPECT_EQ(o.midi_out_spec, c.spec) << ::testing::PrintToString(c.argv);
        EXPECT_EQ(o.tempo_block, c.tempo_block) << ::testing::PrintToString(c.argv);
        EXPECT_EQ(o.program_args, c.rest) << ::testing::PrintToString(c.argv);
    }
}

TEST(Options, BadOptionsAreOneLineErrors) {
    struct Case {
        std::vector<std::string> argv;
        const char* message;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate (see --help)"},
        {{"--input"}, "option --input needs a value (see --help)"},
        {{"--pace", "fast"}, "--pace must be virtual or real, not fast"},
        {{"--display", "tv"}, "--display must be window or none, not tv"},
        {{"--heap", "lots"}, "--heap must be a number of bytes from 0 to 655360, not lots"},
        {{"--input", "tone:abc"}, "--input tone:abc: the tone's frequency must be a number of hertz above 0"},
        {{"--midi-out=oss"}, "--midi-out must be alsa or jack, with :DESTINATION if wanted, not oss"},
        {{"--midi-out=jack:"}, "--midi-out jack:: the destination after the colon is missing"},
        {{"--tempo", "fast"}, "--tempo must be block or fixed, not fast"},
    };
    for (const Case& c : cases) {
        platform_options o;
        std::string err;
        EXPECT_FALSE(parse_options(c.argv, o, err));
        EXPECT_EQ(err, c.message);
    }
}

}  // namespace
