/*
 * Writes small indexed pictures into a new temporary directory for each test or case, then checks
 * them by decoding them to RGB or comparing the stored bytes. A refused call is judged by its
 * false result together with the text left in `why`. The failure tests also look at what stays on
 * disk, since a write over an existing picture must either replace it completely or leave it
 * alone. One of them switches on simulated write errors, a setting that outlasts the call and has
 * to be switched off again.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/graph_fixture.h"
#include "platform/host/dos.h"
#include "platform/host/png.h"

namespace {

using graphtest::temp_dir;

TEST(Png, PaletteRoundTripAtAnOddWidth) {
    temp_dir dir;
    // Sixteen colours fit in four bits, so a row of five pixels packed that way ends in a
    // half-used byte, which the reader has to skip.
    const int w = 5, h = 3;
    std::vector<uint8_t> px(w * h);
    // Gives the 15 pixels 15 different indices (0, 7, 14, 5, 12 and so on, all but 9), so a pixel
    // read from the wrong place gets another palette index.
    for (int i = 0; i < w * h; ++i) px[i] = static_cast<uint8_t>((i * 7) % 16);
    std::string why;
    ASSERT_TRUE(host::png_write_indexed(dir.file("p.png"), px.data(), w, h, host::default_palette, 16, why)) << why;
    int rw = 0, rh = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(host::png_read_rgb(dir.file("p.png"), rw, rh, rgb, why)) << why;
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w * h * 3));
    for (int i = 0; i < w * h; ++i) {
        const host::rgb& c = host::default_palette[px[i]];
        EXPECT_EQ(rgb[i * 3 + 0], c.r) << i;
        EXPECT_EQ(rgb[i * 3 + 1], c.g) << i;
        EXPECT_EQ(rgb[i * 3 + 2], c.b) << i;
    }
}

TEST(Png, FailuresSayWhy) {
    temp_dir dir;
    const uint8_t px[1] = {0};
    std::string why;
    EXPECT_FALSE(host::png_write_indexed(dir.file("no/such/dir.png"), px, 1, 1, host::default_palette, 16, why));
    EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
    int w, h;
    std::vector<uint8_t> rgb;
    EXPECT_FALSE(host::png_read_rgb(dir.file("missing.png"), w, h, rgb, why));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
    {
        // The inner scope closes the stream, so the text is on disk before the reader opens the
        // file.
        std::ofstream f(dir.file("junk.png"));
        f << "this is not a picture";
    }
    EXPECT_FALSE(host::png_read_rgb(dir.file("junk.png"), w, h, rgb, why));
    EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
}

// Only a regular file takes the picture: a FIFO, read or not, is refused at once instead of
// holding the program up, and a longer file of the name is replaced whole.
TEST(Png, OnlyARegularFileIsWritten) {
    temp_dir dir;
    const uint8_t px[4] = {1, 2, 3, 4};
    std::string why;
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(host::png_write_indexed(fifo, px, 2, 2, host::default_palette, 16, why));
    EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
    // Opening the read end with O_NONBLOCK returns without waiting for a writer. Now that the pipe
    // has a reader, an open for writing could succeed, so the second refusal has to come from the
    // file's type.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(host::png_write_indexed(fifo, px, 2, 2, host::default_palette, 16, why));
    EXPECT_EQ(why, "cannot create " + fifo + ": not a regular file");
    close(reader);
    EXPECT_FALSE(host::png_write_indexed(dir.file(""), px, 2, 2, host::default_palette, 16, why));

    const std::string old = dir.file("old.png");
    // The temporary stream is closed at the end of this statement, before the picture is written
    // over its 10000 bytes.
    std::ofstream(old) << std::string(10000, 'x');
    ASSERT_TRUE(host::png_write_indexed(old, px, 2, 2, host::default_palette, 16, why)) << why;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(host::png_read_rgb(old, w, h, rgb, why)) << why;
    EXPECT_EQ(w, 2);
    // Opened at its end, the stream's position is the file's size; under 200 bytes means that no
    // tail of the old content is left.
    EXPECT_LT(std::ifstream(old, std::ios::ate).tellg(), 200);
}

// A write that fails part way (a full disk, a file-size limit) leaves the picture that was there
// byte for byte, and nothing beside it.
TEST(Png, AFailedWriteLeavesTheEarlierPictureAsItWas) {
    struct Case {
        const char* what;
        int code;
        uint32_t after_bytes;
        bool store_nothing;
        const char* reason;
    };
    const Case cases[] = {
        {"the disk fills after 100 bytes", ENOSPC, 100, false, "No space left on device"},
        {"the disk takes nothing", ENOSPC, 0, true, "No space left on device"},
        {"a file-size limit at 200 bytes", EFBIG, 200, false, "File too large"},
        {"an input/output error at once", EIO, 0, false, "Input/output error"},
    };
    std::vector<uint8_t> px(64 * 64);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 2654435761u) >> 28);
    const auto read = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        // The empty braces stand for the end-of-stream iterator, so the whole file is taken.
        return std::string((std::istreambuf_iterator<char>(f)), {});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string pic = dir.file("x.png");
        std::string why;
        ASSERT_TRUE(host::png_write_indexed(pic, px.data(), 64, 64, host::default_palette, 16, why)) << why;
        const std::string before = read(pic);
        // The largest limit in the table is 200 bytes, so a picture of this size is needed for the
        // failure to fall inside the file.
        ASSERT_GT(before.size(), 200u);
        // The same pixels in reverse order make a different picture, so any part of it reaching
        // the old file shows in the byte comparison.
        std::vector<uint8_t> other(px.rbegin(), px.rend());
        host::dos_fail_writes(c.code, c.after_bytes, c.store_nothing);
        const bool ok = host::png_write_indexed(pic, other.data(), 64, 64, host::default_palette, 16, why);
        // Switched off before the checks, so that the next case can write its first picture; `ok`
        // holds the result until then.
        host::dos_fail_writes(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(why, "cannot write " + pic + ": " + c.reason);
        EXPECT_EQ(read(pic), before);
        // A leftover partial or temporary file would appear as a second name here.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"x.png"});
    }
}

TEST(Png, ANameIsShownWithItsControlBytesEscaped) {
    temp_dir dir;
    const uint8_t px[1] = {0};
    std::string why;
    // The directory does not exist, so the call fails and has to quote the name, with its raw
    // escape byte, in `why`.
    EXPECT_FALSE(host::png_write_indexed(dir.file("no\x1b[2Jsuch/x.png"), px, 1, 1, host::default_palette, 16, why));
    EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
    EXPECT_NE(why.find("no\\x1b[2Jsuch/x.png"), std::string::npos) << why;
}

}  // namespace
