#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/options.h"

namespace {

using host::parse_options;
using host::platform_options;

TEST(Options, PlatformOptionsComeOffAndTheRestIsCounted) {
    platform_options o;
    std::string err;
    // Both spellings of a value are mixed here: the next word for --input, an equals sign for
    // --pace. The bare -- is dropped and ends the platform's options, so the --heap after it goes
    // to the program and is not refused for lacking a number.
    ASSERT_TRUE(parse_options({"--input", "song.wav", "x", "--pace=real", "--", "--heap"}, o, err));
    EXPECT_EQ(o.input, host::input_kind::file);
    EXPECT_EQ(o.input_file, "song.wav");
    EXPECT_EQ(o.pace, host::pace_kind::real_time);
    EXPECT_EQ(o.program_args, (std::vector<std::string>{"x", "--heap"}));
}

TEST(Options, InputsAndNumbers) {
    platform_options o;
    std::string err;
    ASSERT_TRUE(parse_options({"--input", "tone:440:2.5", "--heap", "200000", "--dma", "3", "--irq", "7", "--display",
                               "none", "--png", "s.png"},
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
    // "-" is standard input, as for other programs.
    for (const char* in : {"-", "/dev/stdin"}) {
        platform_options d;
        ASSERT_TRUE(parse_options({"--input", in}, d, err));
        EXPECT_EQ(d.input, host::input_kind::file) << in;
        EXPECT_EQ(d.input_file, "/dev/stdin") << in;
    }
}

// The port's value is optional: a word after a bare --midi-out is its value unless it is an
// option; a program argument goes before it or after "--".
TEST(Options, MidiOutAndTempo) {
    struct Case {
        std::vector<std::string> argv;
        bool midi_out;
        const char* value;
        bool tempo_given, tempo_block;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{}, false, "", false, false, {}},
        {{"--midi-out"}, true, "", false, false, {}},
        {{"x", "--midi-out"}, true, "", false, false, {"x"}},
        {{"--midi-out", "--", "x"}, true, "", false, false, {"x"}},
        {{"--midi-out", "jack"}, true, "jack", false, false, {}},
        {{"--midi-out", "alsa:14:0", "x"}, true, "alsa:14:0", false, false, {"x"}},
        {{"--midi-out=jack:synth:in"}, true, "jack:synth:in", false, false, {}},
        {{"--midi-out", "--tempo", "block"}, true, "", true, true, {}},
        {{"--tempo=block", "--tempo=fixed"}, false, "", true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        platform_options o;
        std::string err;
        ASSERT_TRUE(parse_options(c.argv, o, err)) << err;
        EXPECT_EQ(o.midi_out, c.midi_out);
        EXPECT_EQ(o.midi_out_value, c.value);
        EXPECT_EQ(o.tempo_given, c.tempo_given);
        EXPECT_EQ(o.tempo_block, c.tempo_block);
        EXPECT_EQ(o.program_args, c.rest);
    }
}

TEST(Options, TheAnalysisIsNamedOrLeftToTheProgram) {
    std::string err;
    platform_options none;
    ASSERT_TRUE(parse_options({"x"}, none, err));
    // An empty name means that no analysis was asked for, which differs from naming either one.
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
        {{"--input", "tone:abc"},
         "--input tone:abc: the tone's frequency must be a number of hertz from 1 to below 8062.03 (half the card's "
         "sample rate)"},
        {{"--irq", "16"}, "--irq must be an interrupt line from 0 to 15, not 16"},
        {{"--dma", "8"}, "--dma must be a DMA channel from 0 to 7, not 8"},
        {{"--dma", "-1"}, "--dma must be a DMA channel from 0 to 7, not -1"},
        {{"--midi-out=oss"}, "--midi-out must be alsa or jack, with :DESTINATION if wanted, not oss"},
        {{"--midi-out", "coreaudio"}, "--midi-out must be alsa or jack, with :DESTINATION if wanted, not coreaudio"},
        {{"--midi-out", "fluidsynth-midi:midi_00", "x"},
         "--midi-out must be alsa or jack, with :DESTINATION if wanted, not fluidsynth-midi:midi_00"},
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

// A tone the card can carry: from 1 Hz to below half its sample rate, a finite length.
TEST(Options, ToneBounds) {
    struct Case {
        const char* input;
        bool ok;
        const char* message;
    };
    const std::string hz = "the tone's frequency must be a number of hertz from 1 to below 8062.03";
    const std::string secs = "the tone's length must be a number of seconds above 0";
    const Case cases[] = {
        {"tone:1", true, ""},          {"tone:8062", true, ""},     {"tone:0.99", false, "hz"},
        {"tone:8062.03", false, "hz"}, {"tone:8063", false, "hz"},  {"tone:100000", false, "hz"},
        {"tone:nan", false, "hz"},     {"tone:inf", false, "hz"},   {"tone:-440", false, "hz"},
        {"tone:440:nan", false, "s"},  {"tone:nan:1", false, "hz"}, {"tone:440:inf", false, "s"},
        {"tone:440:0", false, "s"},    {"tone:440:0.01", true, ""}, {"tone:440:", false, "s"},
    };
    for (const Case& c : cases) {
        platform_options o;
        std::string err;
        EXPECT_EQ(parse_options({"--input", c.input}, o, err), c.ok) << c.input;
        if (!c.ok) {
            const std::string& want = std::string(c.message) == "hz" ? hz : secs;
            EXPECT_NE(err.find(want), std::string::npos) << c.input << ": " << err;
            EXPECT_EQ(err.rfind(std::string("--input ") + c.input + ": ", 0), 0u) << err;
        }
    }
}

TEST(Options, DashHIsHelpAndNotAProgramArgument) {
    platform_options o;
    std::string err;
    ASSERT_TRUE(parse_options({"-h"}, o, err));
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.program_args.empty());
    platform_options after;
    // After -- the same word belongs to the program and must not ask for the platform's help.
    ASSERT_TRUE(parse_options({"--", "-h"}, after, err));
    EXPECT_FALSE(after.help);
    EXPECT_EQ(after.program_args, (std::vector<std::string>{"-h"}));
}

// What start-up takes from the heap, lowest place first: the graphics driver file and the
// library's 4096-byte buffer, the 35-byte state table copy, the 8192-byte DMA ring (kept inside
// one 64 KiB page), and the first MIDI chunk (a 10-byte link and 400 data bytes), each in whole
// 8-byte granules. The program itself confirms these figures (Program.TheSmallestHeapStarts).
TEST(Options, TheSmallestHeapIsWhatStartUpTakes) {
    struct Case {
        uint16_t base;
        uint32_t driver, need;
    };
    const Case cases[] = {
        {0x2000, 550, 552 + 4096 + 40 + 8192 + 16 + 400},  // 13296, the bundled driver
        {0x2000, 0, 40 + 8192 + 16 + 400},                 // no driver file: no graphics
        {0x2000, 551, 13296},                              // same granules
        {0x2000, 553, 13304},
        // The ring would cross into the next page: the space up to it is held aside while the
        // ring is placed, then the MIDI chunk goes into it.
        {0x2E00, 550, 0x30000 - 0x2E000 + 8192},  // 16384
        {0x2FFF, 550, 13296},                     // ring starts past the boundary
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::smallest_heap(c.base, c.driver), c.need) << std::hex << c.base << " " << std::dec << c.driver;
}

// -o is the short form of --output; after "--" it is the program's, as any option is.
TEST(Options, OutputNamesTheFile) {
    const struct {
        std::vector<std::string> argv;
        const char* output;
        std::vector<std::string> rest;
        const char* error;
    } cases[] = {
        {{"-o", "take.mid"}, "take.mid", {}, ""},
        {{"--output", "take.mid", "x"}, "take.mid", {"x"}, ""},
        {{"--output=-"}, "-", {}, ""},
        {{"-o", "-"}, "-", {}, ""},
        {{"--", "-o", "take.mid"}, "", {"-o", "take.mid"}, ""},
        {{"-o"}, "", {}, "option --output needs a value (see --help)"},
        {{"--output="}, "", {}, "-o needs a file name, or - for standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "" : c.argv[0] + (c.argv.size() > 1 ? " " + c.argv[1] : ""));
        platform_options o;
        std::string err;
        EXPECT_EQ(parse_options(c.argv, o, err), std::string(c.error).empty());
        EXPECT_EQ(err, c.error);
        if (!err.empty()) continue;
        EXPECT_EQ(o.output, c.output);
        EXPECT_EQ(o.program_args, c.rest);
        EXPECT_EQ(host::output_name(o), *c.output ? c.output : "test.mid");
    }
    EXPECT_NE(host::usage_text().find("\n  -o, --output FILE       the MIDI file to write (default test.mid;"),
              std::string::npos);
}

// Every option is shown in --help under a heading of its own (one for each form of its value),
// and nothing else there looks like one; every option that needs a value refuses to go
// without it, under its long name whichever way it was written.
TEST(Options, EveryOptionIsShownOnceAndNeedsItsValue) {
    std::vector<std::string> headings;
    std::istringstream help(host::usage_text());
    for (std::string line; std::getline(help, line);)
        if (line.rfind("  -", 0) == 0) headings.push_back(line + " ");
    size_t forms = 0;
    for (const host::option_row& row : host::option_table()) {
        const std::string names =
            std::string(row.word ? row.word : "") + (row.word && row.name ? ", " : "") + (row.name ? row.name : "");
        SCOPED_TRACE(names);
        EXPECT_FALSE(row.usage.empty());
        for (const host::option_usage& u : row.usage) {
            const std::string heading = "  " + names + (u.argument ? std::string(" ") + u.argument : "") + " ";
            EXPECT_EQ(std::count_if(headings.begin(), headings.end(),
                                    [&](const std::string& h) { return h.rfind(heading, 0) == 0; }),
                      1);
        }
        forms += row.usage.size();
        for (const char* written : {row.name, row.word}) {
            if (!written) continue;
            platform_options o;
            std::string err;
            const bool needs = row.value == host::option_value::required;
            EXPECT_EQ(parse_options({written}, o, err), !needs) << written;
            EXPECT_EQ(err, needs ? "option " + std::string(row.name) + " needs a value (see --help)" : "");
        }
    }
    EXPECT_EQ(headings.size(), forms);
}

// How a word is read: whole words stand for their option, a value after '=' belongs to the
// option it follows (even one that takes none), a needed value is the next word whatever it is.
TEST(Options, HowAWordIsRead) {
    const struct {
        std::vector<std::string> argv;
        std::vector<std::string> rest;
        bool help;
        const char* png;
        const char* error;
    } cases[] = {
        {{"-o=x", "-x", "-"}, {"-o=x", "-x", "-"}, false, "", ""},
        {{"--help=x"}, {}, true, "", ""},
        {{"--png", "--dma"}, {}, false, "--dma", ""},
        {{"--png", "--", "x"}, {"x"}, false, "--", ""},
        {{"--=x"}, {}, false, "", "unknown option -- (see --help)"},
        {{"--", "--", "--png"}, {"--", "--png"}, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        platform_options o;
        std::string err;
        EXPECT_EQ(parse_options(c.argv, o, err), std::string(c.error).empty());
        EXPECT_EQ(err, c.error);
        if (!err.empty()) continue;
        EXPECT_EQ(o.program_args, c.rest);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.png, c.png);
    }
}

}  // namespace
