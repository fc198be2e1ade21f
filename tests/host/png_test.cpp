#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/graph_fixture.h"
#include "platform/host/png.h"

namespace {

using graphtest::temp_dir;

TEST(Png, PaletteRoundTripAtAnOddWidth) {
    temp_dir dir;
    const int w = 5, h = 3;
    std::vector<uint8_t> px(w * h);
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
        std::ofstream f(dir.file("junk.png"));
        f << "this is not a picture";
    }
    EXPECT_FALSE(host::png_read_rgb(dir.file("junk.png"), w, h, rgb, why));
    EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
}

}  // namespace
