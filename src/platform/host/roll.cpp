/*
 * Turns the bytes of a MIDI file into a piano roll picture and writes it as a PNG. roll_write
 * parses the bytes, makes up the title and has roll_draw paint into an RGB buffer in memory, which
 * then goes to the PNG writer. fit chooses the key range, time step and height first, because the
 * buffer's size and every position follow from them. Painting goes from back to front: title, key
 * rows, time grid, frame, then notes, each covering what lies beneath.
 */
#include "platform/host/roll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/host/png.h"
#include "platform/host/shown.h"

namespace host {

namespace {

constexpr rgb paper{255, 255, 255};
constexpr rgb black_key_row{236, 236, 236};
constexpr rgb octave_line{150, 150, 150};
constexpr rgb grid{214, 214, 214};
constexpr rgb frame{110, 110, 110};
constexpr rgb ink{0, 0, 0};
constexpr rgb bar_edge{20, 20, 60};

constexpr int margin_keys = 2;  // rows shown beyond the lowest and the highest key played
constexpr int least_rows = 12;  // an octave, so that a C is always named
constexpr int least_tick_pixels = 100;

// Counts semitones up from C, so key 61 gives 1, a C sharp, and is black.
bool black_key(int key) {
    const int k = key % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

// C4 is middle C, key 60.
std::string key_name(int key) {
    char s[16];
    std::snprintf(s, sizeof s, "C%d", key / 12 - 1);
    return s;
}

std::string seconds_text(double t, double step) {
    char s[32];
    // Steps below a second need the decimal, or marks at 0.2 and 0.4 would both read 0.
    std::snprintf(s, sizeof s, step < 1 ? "%.1f s" : "%.0f s", t);
    return s;
}

// Draws into a picture it does not own, whose layout and pixels must be set up before the first
// put.
struct canvas {
    roll_picture& pic;
    void put(int x, int y, rgb c) {
        // All drawing ends here, so shapes and letters that reach past the picture are clipped,
        // not written outside the buffer.
        if (x < 0 || y < 0 || x >= roll_layout::width || y >= pic.layout.height) return;
        uint8_t* p = &pic.pixels[(static_cast<size_t>(y) * roll_layout::width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void fill(int x1, int y1, int x2, int y2, rgb c) {
        // Both corners are included, and nothing is drawn when the second lies before the first.
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) put(x, y, c);
    }
    // Whole characters only, ending at or before `limit`.
    void text(int x, int y, const std::string& s, int scale, const font8x8& font, rgb c,
              int limit = roll_layout::width) {
        for (const char ch : s) {
            if (x + 8 * scale > limit) return;
            const uint8_t* g = font.glyph[static_cast<uint8_t>(ch)];
            // Each glyph byte is a row with its leftmost pixel in the top bit; a set bit becomes a
            // square of `scale` pixels.
            for (int row = 0; row < 8; ++row)
                for (int col = 0; col < 8; ++col)
                    if (g[row] & (0x80 >> col))
                        fill(x + col * scale, y + row * scale, x + col * scale + scale - 1, y + row * scale + scale - 1,
                             c);
            x += 8 * scale;
        }
    }
};

roll_layout fit(const smf_notes& song) {
    roll_layout l;
    if (song.notes.empty()) {
        l.lowest_key = 60 - margin_keys;
        l.highest_key = 60 + margin_keys;
    } else {
        // The range starts inside out, so that the first note sets both ends.
        l.lowest_key = 127;
        l.highest_key = 0;
        for (const smf_note& n : song.notes) {
            l.lowest_key = std::min(l.lowest_key, n.key);
            l.highest_key = std::max(l.highest_key, n.key);
        }
        l.lowest_key = std::max(0, l.lowest_key - margin_keys);
        l.highest_key = std::min(127, l.highest_key + margin_keys);
    }
    // Grows upwards and downwards in turn, and only one way once the other end is at 0 or 127.
    // With no notes, 58 to 62 grows to 55 to 66, which holds the C at 60.
    while (l.highest_key - l.lowest_key + 1 < least_rows) {
        if (l.highest_key < 127) ++l.highest_key;
        if (l.highest_key - l.lowest_key + 1 < least_rows && l.lowest_key > 0) --l.lowest_key;
    }
    // x_of divides by this, so a file of no length is shown as one second.
    l.seconds = song.seconds > 0 ? song.seconds : 1.0;
    // The finest of the usual steps whose marks stand far enough apart for their labels.
    static constexpr double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    // The longest step stands when even its marks would be too close together.
    l.tick_step = steps[std::size(steps) - 1];
    for (const double s : steps) {
        // For 30 seconds, steps of 1 and 2 give marks 40 and 80 pixels apart, and 5 gives 200 and
        // is taken.
        if (s * roll_layout::plot_width / l.seconds >= least_tick_pixels) {
            l.tick_step = s;
            break;
        }
    }
    // The extra 24 pixels hold the ticks and the labels under the plot.
    l.height = l.plot_bottom() + 24;
    return l;
}

}  // namespace

// The end of the time shown lands at 1248, one column past the plot's last, so callers must clamp
// or test what they draw there.
int roll_layout::x_of(double t) const { return plot_left + static_cast<int>(std::lround(t / seconds * plot_width)); }

// There is no range check here: x and y must lie inside the picture.
rgb roll_picture::at(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * roll_layout::width + x) * 3];
    return rgb{p[0], p[1], p[2]};
}

rgb roll_shade(int velocity) {
    constexpr rgb soft{175, 200, 245}, loud{10, 30, 120};
    // Velocity 1 gives 0 and 127 gives 1; 64 gives a half, and so the shade 93, 115, 183.
    const double f = (std::clamp(velocity, 1, 127) - 1) / 126.0;
    const auto mix = [f](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::lround(a + (b - a) * f)); };
    return rgb{mix(soft.r, loud.r), mix(soft.g, loud.g), mix(soft.b, loud.b)};
}

void roll_draw(const smf_notes& song, const std::string& title, const font8x8& font, roll_picture& out) {
    const roll_layout l = fit(song);
    out.layout = l;
    out.pixels.assign(static_cast<size_t>(roll_layout::width) * l.height * 3, 255);
    canvas c{out};
    const int left = roll_layout::plot_left, right = left + roll_layout::plot_width - 1;
    const int top = roll_layout::plot_top, bottom = l.plot_bottom() - 1;

    // The title, and at its right how the shades read: velocity 1 to 127, a pixel each.
    const int key_right = roll_layout::width - 8;
    // Room for eleven characters (the ten of the label and a gap), 127 shades, then a gap and
    // three digits. This starts the key at 1025, and the title stops 16 pixels short of it.
    const int key_left = key_right - 8 * 11 - 127 - 8 * 4;
    c.text(8, 8, title, 2, font, ink, key_left - 16);
    c.text(key_left, 12, "velocity 1", 1, font, ink);
    for (int v = 1; v <= 127; ++v) c.fill(key_left + 88 + v - 1, 10, key_left + 88 + v - 1, 21, roll_shade(v));
    c.text(key_left + 88 + 127 + 8, 12, "127", 1, font, ink);

    // The rows, an octave's lowest key (its C) underlined, and each C named beside it.
    for (int key = l.lowest_key; key <= l.highest_key; ++key) {
        const int y = l.row_top(key);
        c.fill(left, y, right, y + roll_layout::row_height - 1, black_key(key) ? black_key_row : paper);
        if (key % 12 != 0) continue;
        c.fill(left, y + roll_layout::row_height - 1, right, y + roll_layout::row_height - 1, octave_line);
        const std::string name = key_name(key);
        c.text(left - 4 - 8 * static_cast<int>(name.size()), y + (roll_layout::row_height - 8) / 2, name, 1, font, ink);
    }

    // The time axis: a line across the rows at each mark, a tick below it and its seconds.
    for (int i = 0;; ++i) {
        // Multiplied afresh each time, so that rounding errors do not add up over many marks.
        const double t = i * l.tick_step;
        // The small allowance keeps a mark that falls right at the end despite rounding.
        if (t > l.seconds + 1e-9) break;
        const int x = l.x_of(t);
        // No grid line at time 0 or at the column past the plot, where the frame's sides already
        // stand.
        if (x > left && x <= right) c.fill(x, top, x, bottom, grid);
        c.fill(x, bottom + 1, x, bottom + 4, frame);
        const std::string s = seconds_text(t, l.tick_step);
        const int w = 8 * static_cast<int>(s.size());
        c.text(std::clamp(x - w / 2, 0, roll_layout::width - w), bottom + 8, s, 1, font, ink);
    }
    c.fill(left - 1, top - 1, right + 1, top - 1, frame);
    c.fill(left - 1, bottom + 1, right + 1, bottom + 1, frame);
    c.fill(left - 1, top, left - 1, bottom, frame);
    c.fill(right + 1, top, right + 1, bottom, frame);

    // The notes: each a bar from its start to its end, at least two pixels long.
    for (const smf_note& n : song.notes) {
        // Held one short of the right edge, so that a note at the very end still has two columns,
        // 1246 and 1247, and the clamp below never gets a lower bound above its upper one.
        const int x1 = std::min(l.x_of(n.start), right - 1);
        // The bar stops a pixel before its end time, so that a note following at once on the same
        // key does not overlap it.
        const int x2 = std::clamp(l.x_of(n.end) - 1, x1 + 1, right);
        // Eight of the row's ten pixels, leaving the row's colour and the octave line visible
        // between bars.
        const int y1 = l.row_top(n.key) + 1, y2 = y1 + roll_layout::row_height - 3;
        c.fill(x1, y1, x2, y2, bar_edge);
        // A bar two pixels long has no inside, so this fills nothing and only the edge colour
        // shows.
        c.fill(x1 + 1, y1 + 1, x2 - 1, y2 - 1, roll_shade(n.velocity));
    }
}

bool roll_write(const std::string& path, const std::vector<uint8_t>& midi_bytes, const std::string& file_name,
                const std::string& analysis, const font8x8& font, std::string& why) {
    smf_notes song;
    if (!smf_read(midi_bytes, song, why)) {
        // smf_read's reason is kept as the tail of the message. The name is made printable here
        // because the message is text, while the title below draws the name's bytes as glyphs.
        why = "cannot read " + shown(file_name) + " for the piano roll: " + why;
        return false;
    }
    char figures[64];
    std::snprintf(figures, sizeof figures, "%zu note%s, %.1f s", song.notes.size(), song.notes.size() == 1 ? "" : "s",
                  song.seconds);
    roll_picture pic;
    roll_draw(song, file_name + " - " + analysis + " analysis - " + figures, font, pic);
    return png_write_rgb(path, pic.pixels.data(), roll_layout::width, pic.layout.height, why);
}

}  // namespace host
