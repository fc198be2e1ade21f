#include <gtest/gtest.h>

#include <string>

#include "platform/host/shown.h"

namespace {

// What a terminal would take as a command is shown as \xNN; what it prints stays as it is.
TEST(Shown, ControlBytesAreEscapedAndPrintableTextIsKept) {
    struct Case {
        std::string raw, shown;
    };
    const Case cases[] = {
        {"test.mid", "test.mid"},
        {"a b\\c.wav", "a b\\c.wav"},
        {"\x1b]0;owned\x07.wav", "\\x1b]0;owned\\x07.wav"},
        {"line\nbreak\r\t", "line\\x0abreak\\x0d\\x09"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5", "\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\xc2\\x9b2J"},  // C1 control as UTF-8
        {"csi\x9b"
         "2J",
         "csi\\x9b2J"},                              // C1 control as a single byte
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},  // not UTF-8
        {"cut \xe2\x99", "cut \\xe2\\x99"},          // a sequence cut short
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::shown(c.raw), c.shown) << c.shown;
    EXPECT_EQ(host::shown(host::shown("\x1b[31m")), host::shown("\x1b[31m"));
}

}  // namespace
