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

TEST(Options, TheAnalysisIsNamedOrLeftToTheProgram) {
    std::string err;
    platform_options none;
    ASSERT_TRUE(parse_options({"x"}, none, err));
    EXPECT_EQ(none.analysis, "");
    platform_options pitch;
    ASSERT_TRUE(parse_options({"--analysis", "pitch"}, pitch, err));
    EXPECT_EQ(pitch.analysis, "pitch");
    platform_options poles;
    ASSERT_TRUE(parse_options({"--analysis=poles"}, poles, err));
    EXPECT_EQ(poles.analysis, "poles");
    EXPECT_NE(host::usage_text().find("--analysis poles|pitch"), std::string::npos);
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
        {{"--analysis", "fft"}, "--analysis must be poles or pitch, not fft"},
        {{"--analysis"}, "option --analysis needs a value (see --help)"},
        {{"--input", "tone:abc"}, "--input tone:abc: the tone's frequency must be a number of hertz above 0"},
    };
    for (const Case& c : cases) {
        platform_options o;
        std::string err;
        EXPECT_FALSE(parse_options(c.argv, o, err));
        EXPECT_EQ(err, c.message);
    }
}

}  // namespace
