/*
 * Feeds scripted keys to the prompts ichange, lchange, rchange and tchange and checks both the
 * console transcript and the variable they change. The transcript shows how often the prompt came
 * back, which the final value alone can't tell. The machine is reset and the keys are scripted
 * before each prompt call, in that order, so a case starts from its own input. Numeric prompts
 * leave the variable alone until an answer passes, while the text prompt stores refused lines as
 * it goes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "display/menus.h"
#include "platform/host/console.h"
#include "platform/pc/machine.h"

namespace {

// Values are kept as long long so that one table serves the 16-bit and the 32-bit prompt; each
// test casts them down, so shared rows must fit in 16 bits.
struct promptcase {
    const char* keys;
    long long start;
    long long lowest, highest;
    const char* transcript;  // what the console shows
    long long result;
};

// Both tests below run over the same rows, which holds ichange and lchange to the same wording,
// the same refusals and the same handling of the end of input.
class IntegerPrompt : public ::testing::TestWithParam<promptcase> {
  protected:
    void SetUp() override { pc::machine_reset(); }
};

TEST_P(IntegerPrompt, SixteenBit) {
    const promptcase& c = GetParam();
    host::console_use_scripted(c.keys);
    int16_t v = static_cast<int16_t>(c.start);
    ichange(v, static_cast<int16_t>(c.lowest), static_cast<int16_t>(c.highest));
    EXPECT_EQ(host::console_output(), c.transcript);
    EXPECT_EQ(v, c.result);
}

TEST_P(IntegerPrompt, ThirtyTwoBit) {
    const promptcase& c = GetParam();
    host::console_use_scripted(c.keys);
    int32_t v = static_cast<int32_t>(c.start);
    lchange(v, static_cast<int32_t>(c.lowest), static_cast<int32_t>(c.highest));
    EXPECT_EQ(host::console_output(), c.transcript);
    EXPECT_EQ(v, c.result);
}

// The start value decides the "was:" text, and it stays the same through refusals because nothing
// is stored: after 0 and 10 the third prompt still says 3. A number too long for any integer type
// is refused like one out of bounds, not wrapped or cut to a value that might pass.
INSTANTIATE_TEST_SUITE_P(
    Answers, IntegerPrompt,
    ::testing::Values(promptcase{"5\n", 3, 1, 9, "was:3  enter new:5\n", 5},
                      promptcase{"1\n", 3, 1, 9, "was:3  enter new:1\n", 1},  // bounds are inclusive
                      promptcase{"9\n", 3, 1, 9, "was:3  enter new:9\n", 9},
                      promptcase{"0\n10\n7\n", 3, 1, 9, "was:3  enter new:0\nwas:3  enter new:10\nwas:3  enter new:7\n",
                                 7},
                      // Blank lines and leading blanks are passed over without a new prompt; the first word
                      // counts and the rest of its line is dropped.
                      promptcase{"\n  \n\t 4 5 6\n", 3, 1, 9, "was:3  enter new:\n  \n\t 4 5 6\n", 4},
                      // Not a number: nothing stored, asked again.
                      promptcase{"x\n4x\n4.0\n1e1\n0x4\n-\n+4\n", 3, 1, 9,
                                 "was:3  enter new:x\nwas:3  enter new:4x\nwas:3  enter new:4.0\n"
                                 "was:3  enter new:1e1\nwas:3  enter new:0x4\nwas:3  enter new:-\n"
                                 "was:3  enter new:+4\n",
                                 4},
                      promptcase{"-5\n-3\n", -1, -4, 4, "was:-1  enter new:-5\nwas:-1  enter new:-3\n", -3},
                      promptcase{"99999999999999999999999\n2\n", 3, 1, 9,
                                 "was:3  enter new:99999999999999999999999\nwas:3  enter new:2\n", 2},
                      // End of input: the old value stays and the prompt gives up at once.
                      promptcase{"", 3, 1, 9, "was:3  enter new:", 3},
                      promptcase{"0\n\n", 3, 1, 9, "was:3  enter new:0\nwas:3  enter new:\n", 3},
                      // A last line without its line end still counts.
                      promptcase{"6", 3, 1, 9, "was:3  enter new:6\n", 6}));

TEST(LongPrompt, ReachesBeyondSixteenBits) {
    // Numbers that don't fit in 16 bits, which the shared table can't hold. In the first row 70000
    // is accepted at once and 88000 stays unread. The last row uses the full 32-bit range:
    // -2147483649, one below the minimum, must be refused and not wrap round to 2147483647, so
    // that the next answer is what sets the value.
    const promptcase cases[] = {
        {"70000\n88000\n", 8000, 1000, 88000, "was:8000  enter new:70000\n", 70000},
        {"88001\n999\n1000\n", 8000, 1000, 88000,
         "was:8000  enter new:88001\nwas:8000  enter new:999\nwas:8000  enter new:1000\n", 1000},
        {"-2147483649\n2147483647\n", 0, INT32_MIN, INT32_MAX,
         "was:0  enter new:-2147483649\nwas:0  enter new:2147483647\n", INT32_MAX},
    };
    for (const promptcase& c : cases) {
        pc::machine_reset();
        host::console_use_scripted(c.keys);
        int32_t v = static_cast<int32_t>(c.start);
        lchange(v, static_cast<int32_t>(c.lowest), static_cast<int32_t>(c.highest));
        EXPECT_EQ(host::console_output(), c.transcript);
        EXPECT_EQ(v, c.result);
    }
}

TEST(IntegerPromptRule, AFurtherRuleRefusesLikeTheBounds) {
    pc::machine_reset();
    host::console_use_scripted("50\n40\n");
    int16_t v = 120;
    // The unary plus turns the lambda into a plain function pointer. 50 lies within 0 to 127, so
    // only the extra rule can refuse it, and the prompt comes back with the old 120.
    ichange(
        v, 0, 127, +[](int16_t x) { return x != 50; });
    EXPECT_EQ(host::console_output(), "was:120  enter new:50\nwas:120  enter new:40\n");
    EXPECT_EQ(v, 40);
}

struct realcase {
    const char* keys;
    double start, lowest, highest;
    const char* transcript;
    double result;
};

class RealPrompt : public ::testing::TestWithParam<realcase> {};

TEST_P(RealPrompt, Answers) {
    const realcase& c = GetParam();
    pc::machine_reset();
    host::console_use_scripted(c.keys);
    double v = c.start;
    rchange(v, c.lowest, c.highest);
    EXPECT_EQ(host::console_output(), c.transcript);
    // Compared exactly, without a tolerance: the stored value must be the very double that the
    // compiler makes of the same decimal, as with 1E-6.
    EXPECT_EQ(v, c.result);
}

// The old value is shown in the 12-character exponent form, while the answer is echoed as typed.
// The limits are inclusive, as 0 and 127.0 show. An answer must be a finite number up to the end
// of its word: "inf", "nan", "1,5" and "0.3x" are refused, and "  3  9" counts as 3.
INSTANTIATE_TEST_SUITE_P(
    Answers, RealPrompt,
    ::testing::Values(realcase{"40\n", 15.0, 0.0, 127.0, "was: 1.500E+0001  enter new:40\n", 40.0},
                      realcase{"0\n", 15.0, 0.0, 127.0, "was: 1.500E+0001  enter new:0\n", 0.0},
                      realcase{"127.0\n", 15.0, 0.0, 127.0, "was: 1.500E+0001  enter new:127.0\n", 127.0},
                      realcase{"127.01\n-1\n12.5\n", 15.0, 0.0, 127.0,
                               "was: 1.500E+0001  enter new:127.01\nwas: 1.500E+0001  enter new:-1\n"
                               "was: 1.500E+0001  enter new:12.5\n",
                               12.5},
                      realcase{"1E-6\n", 0.001, 0.000001, 1000000.0, "was: 1.000E-0003  enter new:1E-6\n", 1e-6},
                      realcase{"1e-7\n2.5e5\n", 0.001, 0.000001, 1000000.0,
                               "was: 1.000E-0003  enter new:1e-7\nwas: 1.000E-0003  enter new:2.5e5\n", 2.5e5},
                      realcase{".5\n", 1.0, 0.2, 4.0, "was: 1.000E+0000  enter new:.5\n", 0.5},
                      realcase{"inf\nnan\n1,5\n0.3x\n  3  9\n", 1.0, 0.2, 4.0,
                               "was: 1.000E+0000  enter new:inf\nwas: 1.000E+0000  enter new:nan\n"
                               "was: 1.000E+0000  enter new:1,5\nwas: 1.000E+0000  enter new:0.3x\n"
                               "was: 1.000E+0000  enter new:  3  9\n",
                               3.0},
                      realcase{"0.1\n", 1.0, 0.2, 4.0,
                               "was: 1.000E+0000  enter new:0.1\nwas: 1.000E+0000  enter new:", 1.0}));

struct textcase {
    const char* keys;
    const char* start;
    const char* transcript;
    const char* result;
};

class TextPrompt : public ::testing::TestWithParam<textcase> {};

TEST_P(TextPrompt, Answers) {
    const textcase& c = GetParam();
    pc::machine_reset();
    host::console_use_scripted(c.keys);
    std::string v = c.start;
    tchange(v);
    EXPECT_EQ(host::console_output(), c.transcript);
    EXPECT_EQ(v, c.result);
}

// Lines of no or one character are refused and two are enough, as "ab" shows. Unlike the number
// prompts, this one breaks the line after "enter new:", so the answer stands on its own line and
// the break appears even when no answer comes.
INSTANTIATE_TEST_SUITE_P(
    Answers, TextPrompt,
    ::testing::Values(textcase{"song.mid\n", "test.mid", "was:test.mid  enter new:\nsong.mid\n", "song.mid"},
                      // The whole line, blanks included.
                      textcase{"  my song.mid  \n", "test.mid", "was:test.mid  enter new:\n  my song.mid  \n",
                               "  my song.mid  "},
                      // A refused line is stored all the same, so the next "was:" shows it.
                      textcase{"x\n\nab\n", "test.mid",
                               "was:test.mid  enter new:\nx\nwas:x  enter new:\n\nwas:  enter new:\nab\n", "ab"},
                      textcase{"", "test.mid", "was:test.mid  enter new:\n", "test.mid"},
                      // Input that ends after a refused line keeps the name the prompt began with.
                      textcase{"x\n", "test.mid", "was:test.mid  enter new:\nx\nwas:x  enter new:\n", "test.mid"},
                      textcase{"\n", "test.mid", "was:test.mid  enter new:\n\nwas:  enter new:\n", "test.mid"},
                      textcase{"x", "test.mid", "was:test.mid  enter new:\nx\nwas:x  enter new:\n", "test.mid"}));

// A name longer than the menu's designed 255 characters is kept whole: cut, it would name
// another file.
TEST(TextPromptLength, KeepsTheWholeLine) {
    // 255 is the last length within the designed limit, 256 the first beyond it, and 4000 is far
    // enough out to show a larger fixed buffer as well.
    for (const size_t n : {size_t{255}, size_t{256}, size_t{4000}}) {
        SCOPED_TRACE(n);
        pc::machine_reset();
        host::console_use_scripted(std::string(n, 'a') + "\n");
        std::string v = "test.mid";
        tchange(v);
        EXPECT_EQ(v, std::string(n, 'a'));
    }
}

}  // namespace
