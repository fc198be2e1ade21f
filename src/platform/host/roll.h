// The whole of a written MIDI file as a piano roll picture: time in seconds along the bottom,
// the keys up the side with every C named, each note a bar shaded by its velocity, and a title
// with the shades' key at its right.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/font.h"
#include "platform/host/framebuffer.h"
#include "platform/host/smfread.h"

namespace host {

// Where things are in the picture. A key's row is row_height pixels high, the highest key at
// the top; time runs from 0 at plot_left to `seconds` at plot_left + plot_width.
struct roll_layout {
    static constexpr int width = 1280;
    static constexpr int plot_left = 48;
    static constexpr int plot_width = 1200;
    static constexpr int plot_top = 32;
    static constexpr int row_height = 10;
    int lowest_key = 0, highest_key = 0;  // the keys played, two more either side, 12 at least
    double seconds = 1.0;                 // the time shown: the file's length
    double tick_step = 1.0;               // seconds between the time axis' marks
    int height = 0;

    int plot_bottom() const { return plot_top + (highest_key - lowest_key + 1) * row_height; }
    int row_top(int key) const { return plot_top + (highest_key - key) * row_height; }
    int x_of(double t) const;
};

struct roll_picture {
    roll_layout layout;
    std::vector<uint8_t> pixels;  // layout.width x layout.height RGB triples, row by row
    rgb at(int x, int y) const;
};

// The shade of a note of `velocity` (1 .. 127): the louder, the darker.
rgb roll_shade(int velocity);

// Draws `song` with `title` above it, its texts in `font` (blank where it has no glyph).
void roll_draw(const smf_notes& song, const std::string& title, const font8x8& font, roll_picture& out);

// The piano roll of the MIDI file `midi_bytes` written to `path` as a PNG (put in place only
// once it is whole on the disk), titled with `file_name`, `analysis` and the file's figures.
bool roll_write(const std::string& path, const std::vector<uint8_t>& midi_bytes, const std::string& file_name,
                const std::string& analysis, const font8x8& font, std::string& why);

}  // namespace host
