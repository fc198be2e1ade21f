// The 8x8 bitmap font of the graphics library, read from a console font file of the host.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// One glyph per character code (read as Latin-1, so ASCII is as is). Row 0 is the top; bit 7
// of a row is its leftmost pixel.
struct font8x8 {
    uint8_t glyph[256][8] = {};
    bool loaded = false;
};

// Reads an 8-pixel-wide, 8-pixel-high PSF1 or PSF2 console font, gzipped or plain. When the
// font carries a Unicode table, glyphs are placed by the code point they stand for; without
// one, glyph n is character n. Characters the font does not cover are blank. On failure `why`
// says what was wrong and `out` is left unloaded.
bool font_load_psf(const std::string& path, font8x8& out, std::string& why);

// The font the graphics driver loaded at initgraph (unloaded before that).
const font8x8& graphics_font();
// The graphics driver's font for pictures drawn outside the library: the one initgraph loaded,
// or else the one the driver file the program would find (along PATH) names. False for none.
bool graphics_driver_font(font8x8& out);

}  // namespace host
