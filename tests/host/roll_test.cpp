#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/graph_fixture.h"
#include "platform/host/png.h"
#include "platform/host/roll.h"

namespace {

using host::rgb;
using host::roll_layout;
using host::roll_picture;

// A font of its own, so that each character's pixels are known: every glyph but the blank a
// different pattern.
host::font8x8 test_font() {
    host::font8x8 f;
    for (int c = 33; c < 127; ++c)
        for (int r = 0; r < 8; ++r) f.glyph[c][r] = static_cast<uint8_t>(((c * 31 + r * 17) & 0xFF) | 0x18);
    f.loaded = true;
    return f;
}

bool same(rgb a, rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
constexpr rgb white{255, 255, 255}, black{0, 0, 0};

// `text` at (x, y): ink where its glyphs have a pixel, white elsewhere.
::testing::AssertionResult text_at(const roll_picture& p, int x, int y, const std::string& text, int scale,
                                   const host::font8x8& font) {
    for (size_t i = 0; i < text.size(); ++i)
        for (int r = 0; r < 8 * scale; ++r)
            for (int c = 0; c < 8 * scale; ++c) {
                const bool set = font.glyph[static_cast<uint8_t>(text[i])][r / scale] & (0x80 >> (c / scale));
                const int px = x + static_cast<int>(i) * 8 * scale + c, py = y + r;
                if (!same(p.at(px, py), set ? black : white))
                    return ::testing::AssertionFailure() << "'" << text[i] << "' wrong at (" << px << ", " << py << ")";
            }
    return ::testing::AssertionSuccess();
}

bool blank(const roll_picture& p, int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (!same(p.at(x, y), white)) return false;
    return true;
}

// The pixels along row y from x1 to x2 that are a bar's (its edge or its shade).
std::pair<int, int> bar_span(const roll_picture& p, int y, rgb shade) {
    int first = -1, last = -1;
    for (int x = roll_layout::plot_left; x < roll_layout::plot_left + roll_layout::plot_width; ++x) {
        const rgb c = p.at(x, y);
        if (same(c, shade) || same(c, rgb{20, 20, 60})) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

// A known file: the tempo halves at 1 s; C4 at velocity 100 for 0.5 s, E4 at 40 for 0.5 s,
// then C5 at 127 for 192 ticks at the new tempo, 0.5 s again.
std::vector<uint8_t> known_file() {
    const std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x40, 0xFF,
                                        0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};
    const std::vector<uint8_t> notes = {0x00, 0x90, 60, 100, 0x60, 0x80, 60,   64, 0x00, 0x90, 64,   40,   0x60, 64, 0,
                                        0x00, 0x90, 72, 127, 0x81, 0x40, 0x80, 72, 0,    0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
    for (const auto* t : {&tempo, &notes}) {
        f.insert(f.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(t->size())});
        f.insert(f.end(), t->begin(), t->end());
    }
    return f;
}

TEST(Roll, AKnownFileIsDrawnWithItsBarsShadesNamesAndSeconds) {
    const host::font8x8 font = test_font();
    host::smf_notes song;
    std::string why;
    ASSERT_TRUE(host::smf_read(known_file(), song, why)) << why;
    roll_picture p;
    host::roll_draw(song, "k.mid", font, p);
    const roll_layout& l = p.layout;

    // Keys 60 to 72 and two either side; 1.5 s along 1200 pixels.
    EXPECT_EQ(l.lowest_key, 58);
    EXPECT_EQ(l.highest_key, 74);
    EXPECT_EQ(l.height, 32 + 17 * 10 + 24);
    ASSERT_EQ(p.pixels.size(), static_cast<size_t>(1280 * l.height * 3));
    EXPECT_EQ(l.x_of(0.5), 48 + 400);
    EXPECT_EQ(l.x_of(1.5), 48 + 1200);

    struct Bar {
        int key, velocity, x1, x2;
    };
    const Bar bars[] = {{60, 100, 48, 447}, {64, 40, 448, 847}, {72, 127, 848, 1247}};
    for (const Bar& b : bars) {
        SCOPED_TRACE(b.key);
        const int top = 32 + (74 - b.key) * 10;
        EXPECT_EQ(l.row_top(b.key), top);
        const rgb shade = host::roll_shade(b.velocity);
        EXPECT_TRUE(same(p.at((b.x1 + b.x2) / 2, top + 5), shade));
        EXPECT_EQ(bar_span(p, top + 5, shade), std::make_pair(b.x1, b.x2));
        // The bar keeps a pixel clear of the rows above and below.
        EXPECT_FALSE(same(p.at((b.x1 + b.x2) / 2, top), shade));
        EXPECT_FALSE(same(p.at((b.x1 + b.x2) / 2, top + 9), shade));
    }
    // The louder, the darker.
    const auto darkness = [](rgb c) { return 765 - c.r - c.g - c.b; };
    EXPECT_LT(darkness(host::roll_shade(40)), darkness(host::roll_shade(100)));
    EXPECT_LT(darkness(host::roll_shade(100)), darkness(host::roll_shade(127)));

    // Where no note sounds: a white key's row is white, a black key's grey.
    EXPECT_TRUE(same(p.at(600, l.row_top(60) + 5), white));
    const rgb sharp = p.at(600, l.row_top(61) + 5);
    EXPECT_FALSE(same(sharp, white));
    EXPECT_EQ(sharp.r, sharp.g);
    EXPECT_GT(sharp.r, 200);

    // Each C named beside its row, and no other key.
    EXPECT_TRUE(text_at(p, 28, l.row_top(60) + 1, "C4", 1, font));
    EXPECT_TRUE(text_at(p, 28, l.row_top(72) + 1, "C5", 1, font));
    for (int key = 58; key <= 74; ++key) {
        if (key == 60 || key == 72) continue;
        EXPECT_TRUE(blank(p, 0, l.row_top(key), 46, l.row_top(key) + 9)) << key;
    }

    // Seconds along the bottom: a mark and its label every 0.2 s, the first at 0.
    EXPECT_DOUBLE_EQ(l.tick_step, 0.2);
    const int below = l.plot_bottom();
    EXPECT_TRUE(text_at(p, l.x_of(1.0) - 20, below + 7, "1.0 s", 1, font));
    EXPECT_TRUE(text_at(p, l.x_of(0) - 20, below + 7, "0.0 s", 1, font));
    for (const double t : {0.0, 0.2, 1.0, 1.4}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(same(p.at(l.x_of(t), below + 2), white));
        EXPECT_TRUE(same(p.at(l.x_of(t) + 1, below + 2), white));
    }
    EXPECT_TRUE(same(p.at(l.x_of(1.5), below + 2), white));  // no mark past the end

    EXPECT_TRUE(text_at(p, 8, 8, "k.mid", 2, font));
    // The shades' key at the title's right: velocity 1 to 127, a pixel each.
    EXPECT_TRUE(text_at(p, 1025, 12, "velocity 1", 1, font));
    for (const int v : {1, 64, 127}) EXPECT_TRUE(same(p.at(1025 + 88 + v - 1, 15), host::roll_shade(v))) << v;
    EXPECT_TRUE(text_at(p, 1025 + 88 + 127 + 8, 12, "127", 1, font));

    // A title too long for its room stops short of the key, at a whole character.
    roll_picture longer;
    host::roll_draw(song, std::string(100, 'x'), font, longer);
    EXPECT_TRUE(text_at(longer, 8, 8, std::string(62, 'x'), 2, font));
    EXPECT_TRUE(blank(longer, 8 + 62 * 16, 8, 1024, 23));
}

// The rows fit the keys played with two to spare, widened evenly to an octave at least (so that
// a C is named), within the keys there are; the marks stand at least 100 pixels apart at a usual step.
TEST(Roll, TheRangeAndTheTimeStepFitTheFile) {
    struct Case {
        std::vector<int> keys;
        double seconds;
        int lowest, highest;
        double step;
    };
    const Case cases[] = {
        {{60, 62}, 1.5, 56, 67, 0.2}, {{65}, 6.0, 60, 71, 0.5},        {{0, 3}, 14.3, 0, 11, 2},
        {{127}, 60, 116, 127, 5},     {{21, 108}, 7200, 19, 110, 600}, {{}, 0.0, 55, 66, 0.1},
    };
    const host::font8x8 font = test_font();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        host::smf_notes song;
        for (const int k : c.keys) song.notes.push_back({k, 64, 0, 0.0, c.seconds / 2});
        song.seconds = c.seconds;
        roll_picture p;
        host::roll_draw(song, "", font, p);
        EXPECT_EQ(p.layout.lowest_key, c.lowest);
        EXPECT_EQ(p.layout.highest_key, c.highest);
        EXPECT_DOUBLE_EQ(p.layout.tick_step, c.step);
        int named = 0;
        for (int key = c.lowest; key <= c.highest; ++key)
            if (!blank(p, 0, p.layout.row_top(key), 46, p.layout.row_top(key) + 9)) ++named;
        EXPECT_EQ(named, (c.highest / 12) - (c.lowest + 11) / 12 + 1);
    }
}

// The file's figures are in the title, and the picture is the one drawn.
TEST(Roll, WrittenAsAPngWithTheFileAndTheAnalysisInTheTitle) {
    graphtest::temp_dir dir;
    const host::font8x8 font = test_font();
    std::string why;
    const std::string out = dir.file("roll.png");
    ASSERT_TRUE(host::roll_write(out, known_file(), "k.mid", "pitch", font, why)) << why;
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(host::png_read_rgb(out, w, h, px, why)) << why;
    host::smf_notes song;
    ASSERT_TRUE(host::smf_read(known_file(), song, why));
    roll_picture drawn;
    host::roll_draw(song, "k.mid - pitch analysis - 3 notes, 1.5 s", font, drawn);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, drawn.layout.height);
    EXPECT_TRUE(px == drawn.pixels);
    EXPECT_TRUE(text_at(drawn, 8, 8, "k.mid - pitch analysis - 3 notes, 1.5 s", 2, font));

    EXPECT_FALSE(host::roll_write(out, {'x'}, "k.mid", "pitch", font, why));
    EXPECT_EQ(why, "cannot read k.mid for the piano roll: not a MIDI file (no header chunk)");
}

}  // namespace
