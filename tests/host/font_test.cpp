/*
 * Checks the loader that turns a PSF console font into an 8x8 glyph table. Fonts are built in
 * memory byte by byte, written plain or gzipped into a temporary folder, and loaded back through
 * the one loading call. As each generated glyph is filled with a byte derived from its number, a
 * single table byte tells which glyph landed at a character. Two cases read console fonts
 * installed on the system instead.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/graph_fixture.h"
#include "platform/host/font.h"

namespace {

using graphtest::temp_dir;

// Lowest byte first, whatever the host's own byte order: 32 is stored as 20 00 00 00 in hex.
void put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A PSF2 font of `count` glyphs of the given size; glyph g is filled with the byte g + 1.
std::vector<uint8_t> psf2(uint32_t count, uint32_t w, uint32_t h, const std::vector<uint8_t>& unicode) {
    std::vector<uint8_t> d = {0x72, 0xB5, 0x4A, 0x86};
    // Rows are padded to whole bytes, so 8 pixels take one byte and 9 take two: a 9x8 glyph has 16
    // bytes.
    const uint32_t charsize = (w + 7) / 8 * h;
    put32(d, 0);
    put32(d, 32);
    put32(d, unicode.empty() ? 0 : 1);
    put32(d, count);
    put32(d, charsize);
    put32(d, h);
    put32(d, w);
    for (uint32_t g = 0; g < count; ++g) d.insert(d.end(), charsize, static_cast<uint8_t>(g + 1));
    d.insert(d.end(), unicode.begin(), unicode.end());
    return d;
}

void write_plain(const std::string& path, const std::vector<uint8_t>& d) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// A failed assertion here leaves only this helper; the calling test runs on and then fails at its
// own load.
void write_gz(const std::string& path, const std::vector<uint8_t>& d) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, d.data(), static_cast<unsigned>(d.size()));
    gzclose(f);
}

const uint8_t vga_A[8] = {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00};

TEST(Font, ReadsTheDebianVga8FontByItsUnicodeTable) {
    host::font8x8 f;
    std::string why;
    ASSERT_TRUE(host::font_load_psf("/usr/share/consolefonts/Lat15-VGA8.psf.gz", f, why)) << why;
    EXPECT_TRUE(f.loaded);
    EXPECT_EQ(std::vector<uint8_t>(f.glyph['A'], f.glyph['A'] + 8), std::vector<uint8_t>(vga_A, vga_A + 8));
    EXPECT_EQ(std::vector<uint8_t>(f.glyph[' '], f.glyph[' '] + 8), std::vector<uint8_t>(8, 0));
}

TEST(Font, Psf2WithAUnicodeTablePlacesGlyphsByCodePoint) {
    temp_dir dir;
    // Glyph 0 stands for 'B' and U+00E9; glyph 1 only for sequences ("e + combining acute",
    // then "C"); glyph 2 names 'B' again (the first naming wins) and U+263A (beyond Latin-1).
    const std::vector<uint8_t> table = {'B',  0xC3, 0xA9, 0xFF,                   //
                                        0xFE, 'e',  0xCC, 0x81, 0xFE, 'C', 0xFF,  //
                                        'B',  0xE2, 0x98, 0xBA, 0xFF};
    write_gz(dir.file("u.psfu.gz"), psf2(3, 8, 8, table));
    host::font8x8 f;
    std::string why;
    ASSERT_TRUE(host::font_load_psf(dir.file("u.psfu.gz"), f, why)) << why;
    // Glyph 0 is filled with 1 and glyph 2 with 3, so reading 1 here proves that the later naming
    // of 'B' did not replace the first.
    EXPECT_EQ(f.glyph['B'][0], 1);
    EXPECT_EQ(f.glyph[0xE9][7], 1);
    EXPECT_EQ(f.glyph['e'][0], 0);  // only part of a sequence: not drawn
    EXPECT_EQ(f.glyph['C'][0], 0);
    EXPECT_EQ(f.glyph['A'][0], 0);
}

TEST(Font, WithoutATableGlyphNIsCharacterN) {
    temp_dir dir;
    // With 300 glyphs the file holds more than the 256 characters a byte can number, and must
    // still load.
    write_plain(dir.file("plain.psf"), psf2(300, 8, 8, {}));
    host::font8x8 f;
    std::string why;
    ASSERT_TRUE(host::font_load_psf(dir.file("plain.psf"), f, why)) << why;
    EXPECT_EQ(f.glyph[0][0], 1);
    EXPECT_EQ(f.glyph['A'][3], 'A' + 1);
    EXPECT_EQ(f.glyph[255][7], 0);  // 255 + 1 wraps to 0 in the generator
    EXPECT_EQ(f.glyph[254][7], 255);
}

TEST(Font, RefusesWhatIsNotAnEightByEightFont) {
    temp_dir dir;
    write_plain(dir.file("big.psf"), psf2(256, 8, 16, {}));
    write_plain(dir.file("wide.psf"), psf2(256, 9, 8, {}));
    std::vector<uint8_t> cut = psf2(256, 8, 8, {});
    // The header still promises 256 glyphs, 2048 bytes, but only 1948 of them remain.
    cut.erase(cut.end() - 100, cut.end());
    write_plain(dir.file("cut.psf"), cut);
    write_plain(dir.file("text.psf"), {'h', 'e', 'l', 'l', 'o'});
    struct bad {
        std::string path, reason;
    };
    for (const bad& b :
         {bad{dir.file("big.psf"), "8x16"}, bad{dir.file("wide.psf"), "9x8"}, bad{dir.file("cut.psf"), "cut short"},
          bad{dir.file("text.psf"), "not a PSF"}, bad{dir.file("none.psf"), "cannot open"},
          bad{"/usr/share/consolefonts/Lat15-VGA16.psf.gz", "8x16"}}) {
        host::font8x8 f;
        // Set beforehand, so the check below shows that a failed load clears the flag and doesn't
        // merely leave it alone.
        f.loaded = true;
        std::string why;
        EXPECT_FALSE(host::font_load_psf(b.path, f, why)) << b.path;
        EXPECT_FALSE(f.loaded);
        EXPECT_NE(why.find(b.reason), std::string::npos) << why;
    }
}

}  // namespace
