/*
 * Loads an 8x8 PSF console font, plain or gzip-compressed, into a table indexed by code points 0
 * to 255. The file is read whole into memory, its first bytes choose the PSF1 or PSF2 parser, and
 * both parsers store their glyphs through one helper that settles range and duplicates. A failure
 * travels up as false with its text in `why`. Parsing fills a local font that reaches the caller
 * only on success, so a half-read font is never handed out.
 */
#include "platform/host/font.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace host {

namespace {

// A console font is a few kilobytes; anything far bigger is not one.
constexpr size_t max_font_bytes = 1 << 20;

bool read_all(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    // gzread passes plain files through unchanged, so one reader serves both.
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        why = "cannot open " + path;
        return false;
    }
    bytes.clear();
    uint8_t chunk[4096];
    for (;;) {
        const int n = gzread(f, chunk, sizeof chunk);
        if (n < 0) {
            gzclose(f);
            why = "cannot read " + path;
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Counts unpacked bytes after each chunk, so a small compressed file that expands
        // enormously is stopped at most 4096 bytes past the limit.
        if (bytes.size() > max_font_bytes) {
            gzclose(f);
            why = path + " is too big for a console font";
            return false;
        }
    }
    gzclose(f);
    return true;
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Code points from 256 up are dropped without an error, so a font with a wider repertoire still
// loads. `placed` must start all false for each parse.
void place(font8x8& out, bool placed[256], uint32_t codepoint, const uint8_t* glyph) {
    if (codepoint >= 256 || placed[codepoint]) return;  // the first glyph naming it wins
    std::memcpy(out.glyph[codepoint], glyph, 8);
    placed[codepoint] = true;
}

// Decodes one UTF-8 sequence at p (PSF2 Unicode tables); returns its length, 0 if malformed.
size_t utf8_decode(const uint8_t* p, size_t avail, uint32_t& cp) {
    const uint8_t b = p[0];
    size_t len;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a character cut off by the end of the file
    // counts as malformed.
    if (len > avail) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 * 64 + 0x29 gives 0xE9.
        cp = cp << 6 | (p[k] & 0x3F);
    }
    return len;
}

bool parse_psf1(const std::vector<uint8_t>& d, font8x8& out, std::string& why) {
    const uint8_t mode = d[2];
    const uint8_t height = d[3];
    if (height != 8) {
        why = "font is 8x" + std::to_string(height) + ", not 8x8";
        return false;
    }
    const size_t count = (mode & 0x01) ? 512 : 256;
    const size_t glyph_bytes = count * 8;
    // 256 glyphs need 4 + 2048 = 2052 bytes, 512 need 4100.
    if (d.size() < 4 + glyph_bytes) {
        why = "font file is cut short";
        return false;
    }
    const uint8_t* glyphs = d.data() + 4;
    bool placed[256] = {};
    if (mode & 0x06) {
        // Unicode table: per glyph, 16-bit code points, 0xFFFE before multi-character
        // sequences (which we do not draw), 0xFFFF closing the glyph's entry.
        size_t g = 0;
        bool in_sequence = false;
        // A table that ends early is accepted with the glyphs placed so far, and an odd last byte
        // is ignored.
        for (size_t i = 4 + glyph_bytes; i + 1 < d.size() && g < count; i += 2) {
            const uint16_t v = static_cast<uint16_t>(d[i] | d[i + 1] << 8);
            if (v == 0xFFFF) {
                ++g;
                in_sequence = false;
            } else if (v == 0xFFFE) {
                in_sequence = true;
            } else if (!in_sequence) {
                place(out, placed, v, glyphs + g * 8);
            }
        }
    } else {
        // Without a table the glyph's index is its code point, so the second half of a 512-glyph
        // font goes unused.
        for (uint32_t c = 0; c < 256; ++c) place(out, placed, c, glyphs + c * 8);
    }
    return true;
}

bool parse_psf2(const std::vector<uint8_t>& d, font8x8& out, std::string& why) {
    if (d.size() < 32) {
        why = "font file is cut short";
        return false;
    }
    const uint32_t header = le32(&d[8]);
    const uint32_t flags = le32(&d[12]);
    const uint32_t count = le32(&d[16]);
    const uint32_t charsize = le32(&d[20]);
    const uint32_t height = le32(&d[24]);
    const uint32_t width = le32(&d[28]);
    if (width != 8 || height != 8 || charsize != 8) {
        why = "font is " + std::to_string(width) + "x" + std::to_string(height) + ", not 8x8";
        return false;
    }
    // Glyphs start at the header size the file states, at least 32. With 32 and 256 glyphs the
    // file needs 2080 bytes.
    if (header < 32 || count > 65536 || d.size() < header + static_cast<size_t>(count) * 8) {
        why = "font file is cut short";
        return false;
    }
    const uint8_t* glyphs = d.data() + header;
    bool placed[256] = {};
    if (flags & 0x01) {
        // Unicode table: per glyph, UTF-8 characters, 0xFE before sequences, 0xFF closing it.
        size_t g = 0;
        bool in_sequence = false;
        size_t i = header + static_cast<size_t>(count) * 8;
        while (i < d.size() && g < count) {
            const uint8_t b = d[i];
            // 0xFF and 0xFE never occur in UTF-8, so testing them before decoding cannot split a
            // character.
            if (b == 0xFF) {
                ++g, ++i;
                in_sequence = false;
            } else if (b == 0xFE) {
                ++i;
                in_sequence = true;
            } else {
                uint32_t cp = 0;
                const size_t n = utf8_decode(&d[i], d.size() - i, cp);
                // A length of 0 would leave `i` where it is and loop for ever, so the parse ends
                // here.
                if (n == 0) {
                    why = "font's Unicode table is malformed";
                    return false;
                }
                // Characters of a sequence are decoded even though not placed, to find where the
                // next one starts.
                if (!in_sequence) place(out, placed, cp, glyphs + g * 8);
                i += n;
            }
        }
    } else {
        for (uint32_t c = 0; c < 256 && c < count; ++c) place(out, placed, c, glyphs + c * 8);
    }
    return true;
}

}  // namespace

bool font_load_psf(const std::string& path, font8x8& out, std::string& why) {
    std::vector<uint8_t> d;
    out = font8x8{};
    if (!read_all(path, d, why)) return false;
    font8x8 f;
    bool ok;
    // The size test comes first: parse_psf1 reads its four header bytes without checking again.
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        ok = parse_psf1(d, f, why);
    } else if (d.size() >= 4 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) {
        ok = parse_psf2(d, f, why);
    } else {
        why = path + " is not a PSF console font";
        ok = false;
    }
    if (!ok) return false;
    f.loaded = true;
    out = f;
    return true;
}

}  // namespace host
