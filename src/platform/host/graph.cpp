#include "platform/host/graph.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/font.h"
#include "platform/host/framebuffer.h"
#include "platform/host/png.h"
#include "platform/host/shown.h"
#include "platform/host/presenter.h"
#include "platform/pc/heap.h"
#include "platform/pc/memory.h"

namespace host {

namespace {

constexpr int maxx = screen_width - 1;
constexpr int maxy = screen_height - 1;
constexpr int maxcolor = screen_colours - 1;
constexpr int background = 0;
constexpr uint32_t graph_buffer_size = 4096;  // the library's work buffer, as on the original
constexpr const char* driver_name = "EGAVGA.BGI";
constexpr const char* driver_magic = "MIRELATH BGI 1";

// Line patterns: 16 bits, read from bit 15 down, one bit for each pixel the rasteriser steps
// through (clipped ones included, so clipping never shifts the dots), starting afresh at each
// line's first end point. Dotted is 0xCCCC: two pixels on, two off.
constexpr uint16_t line_patterns[] = {0xFFFF, 0xCCCC, 0xF1F8, 0xF8F8};

struct drawing_state {
    ViewPortType view{0, 0, maxx, maxy, true};
    int color = maxcolor;
    uint16_t pattern = 0xFFFF;
    int thickness = NormWidth;
    int textsize = 1;
};

// The picture and what the presenters need to show it are kept in the framebuffer (whose
// readers must not depend on the library that draws).
uint8_t (&pixels)[screen_width * screen_height] = fb.pixels;
uint64_t& version = fb.version;

drawing_state st;
bool active = false;
bool& textmode = fb.text;  // only while active
int result = grOk;
int graphmode = VGAHi;
std::string font_wanted;  // named in the grFontNotFound message

font8x8& font = fb.font;
pc::farptr driver_mem;
uint32_t driver_bytes = 0;
pc::farptr buffer_mem;

display_kind wanted = display_kind::none;
bool watched = true;
display_kind opened = display_kind::none;
std::string png_out;
bool png_lost_said = false;
bool png_failed = false;

void write_pixel(int64_t x, int64_t y, int c) {
    if (x < 0 || y < 0 || x > maxx || y > maxy) return;
    uint8_t& p = pixels[y * screen_width + x];
    if (p != c) {
        p = static_cast<uint8_t>(c);
        ++version;
    }
}

// A row at a time: whether anything changes is looked for only until something has (a row
// compared whole with a row of the colour), and the row is then filled as one block.
void fill_rect(int x1, int y1, int x2, int y2, int c) {
    if (x1 > x2) return;
    const size_t width = static_cast<size_t>(x2 - x1 + 1);
    const uint8_t value = static_cast<uint8_t>(c);
    uint8_t filled[screen_width];
    std::memset(filled, value, width);
    bool changed = value != c;  // a colour beyond a byte changes any pixel
    for (int y = y1; y <= y2; ++y) {
        uint8_t* row = pixels + y * screen_width + x1;
        if (!changed) changed = std::memcmp(row, filled, width) != 0;
        std::memcpy(row, filled, width);
    }
    if (changed) ++version;
}

// A point in view coordinates: clipped to the view when clipping is on, always to the screen.
void plot(int64_t x, int64_t y, int c) {
    const ViewPortType& v = st.view;
    const int64_t ax = v.x1 + x, ay = v.y1 + y;
    if (!v.Clip) {
        write_pixel(ax, ay, c);
        return;
    }
    if (ax > v.x2 || ay > v.y2 || x < 0 || y < 0) return;
    // setviewport takes only views on the screen, so a point inside the view is on it.
    uint8_t& p = pixels[ay * screen_width + ax];
    if (p != c) {
        p = static_cast<uint8_t>(c);
        ++version;
    }
}

// Drawing needs a started library; without one it does nothing and says so in graphresult,
// so a program that goes on after a failed start draws harmlessly.
bool drawing_possible() {
    if (!active) result = grNoInitGraph;
    return active;
}

void reset_state() { st = drawing_state{}; }

void clear_screen() { fill_rect(0, 0, maxx, maxy, background); }

std::string driver_path(const std::string& dir) {
    std::string p = dir;
    if (!p.empty() && p.back() != '/') p += '/';
    return p + driver_name;
}

std::string dir_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The driver descriptor: the magic first line, then "font=<file>" lines naming 8x8 console
// fonts, tried in order (relative names are taken from the descriptor's directory). Blank lines
// and lines starting with '#' are comments.
int read_descriptor(const std::string& text, const std::string& dir, font8x8& out) {
    std::istringstream in(text);
    std::string ln;
    auto next_line = [&]() {
        if (!std::getline(in, ln)) return false;
        if (!ln.empty() && ln.back() == '\r') ln.pop_back();
        return true;
    };
    if (!next_line() || ln != driver_magic) return grInvalidDriver;
    font_wanted.clear();
    while (next_line()) {
        if (ln.empty() || ln[0] == '#') continue;
        if (ln.rfind("font=", 0) != 0) return grInvalidDriver;
        std::string name = ln.substr(5);
        if (name.empty()) continue;
        if (name[0] != '/') name = dir + name;
        if (font_wanted.empty()) font_wanted = name;
        std::string why;
        if (font_load_psf(name, out, why)) return grOk;
    }
    if (font_wanted.empty()) font_wanted = "no font named in " + std::string(driver_name);
    return grFontNotFound;
}

void free_driver() {
    pc::freemem(buffer_mem, buffer_mem.null() ? 0 : graph_buffer_size);
    pc::freemem(driver_mem, driver_bytes);
    buffer_mem = pc::farptr{};
    driver_mem = pc::farptr{};
    driver_bytes = 0;
}

int start(int& driver, int& mode, const std::string& path) {
    if (driver == Detect) {
        driver = VGA;
        mode = VGAHi;
    } else if (driver < 0 || driver > 10) {
        return grInvalidDriver;
    } else if (driver != VGA) {
        return grNotDetected;
    } else if (mode != VGAHi) {
        return grInvalidMode;
    }
    // Like the original library: the driver file is loaded into the program's heap, then the
    // work buffer is taken from it; both stay there until closegraph.
    const std::string file = driver_path(path);
    std::ifstream f(file, std::ios::binary);
    if (!f) return grFileNotFound;
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f.good() && !f.eof()) return grFileNotFound;
    if (text.size() > 0xFFF0) return grInvalidDriver;  // a driver fits one segment
    driver_bytes = static_cast<uint32_t>(text.size());
    if (!pc::getmem(driver_mem, driver_bytes)) {
        driver_bytes = 0;
        return grNoLoadMem;
    }
    if (driver_bytes > 0) std::memcpy(driver_mem.get(), text.data(), driver_bytes);
    if (!pc::getmem(buffer_mem, graph_buffer_size)) {
        buffer_mem = pc::farptr{};
        free_driver();
        return grNoLoadMem;
    }
    font8x8 loaded;
    const int code = read_descriptor(text, dir_of(file), loaded);
    if (code != grOk) {
        free_driver();
        return code;
    }
    font = loaded;
    return grOk;
}

void finish(bool write_png) {
    if (write_png && !png_out.empty()) {
        std::string why;
        if (!png_write_indexed(png_out, pixels, screen_width, screen_height, default_palette, screen_colours, why)) {
            png_failed = true;
            console_before_output();
            std::fprintf(stderr, "mirelath: %s\n", why.c_str());
        }
    }
    if (opened == display_kind::window) window_close();
    opened = display_kind::none;
    free_driver();
    active = false;
    textmode = false;
}

}  // namespace

// ---- platform side --------------------------------------------------------------------------

void graphics_configure(display_kind kind, const std::string& png_path) {
    wanted = kind;
    png_out = png_path;
    png_lost_said = false;
    png_failed = false;
}

void graphics_set_watched(bool w) { watched = w; }
bool screen_watched() { return watched; }

bool graphics_picture_failed() { return png_failed; }

display_kind graphics_display() { return opened; }
bool graphics_active() { return active; }

bool graphics_driver_font(font8x8& out) {
    if (font.loaded) {
        out = font;
        return true;
    }
    const std::string file = dos_fsearch(driver_name, dos_getenv("PATH"));
    std::ifstream f(file, std::ios::binary);
    if (file.empty() || !f) return false;
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string named = font_wanted;  // what the library's own message names stays
    const bool ok = read_descriptor(text, dir_of(file), out) == grOk;
    font_wanted = named;
    return ok;
}

void graphics_shutdown() {
    if (active) finish(true);
}

// ---- the library ----------------------------------------------------------------------------

void initgraph(int& driver, int& mode, const std::string& path) {
    if (active) finish(false);  // a second start begins afresh
    const int code = start(driver, mode, path);
    result = code;
    if (code != grOk) {
        driver = code;
        // The picture is made from the graphics screen; without one there is none to write.
        if (!png_out.empty() && !png_lost_said) {
            std::fprintf(stderr, "mirelath: graphics did not start: no picture will be written to %s\n",
                         shown(png_out).c_str());
            png_lost_said = true;
        }
        return;
    }
    active = true;
    textmode = false;
    graphmode = mode;
    reset_state();
    clear_screen();
    if (wanted == display_kind::window) {
        std::string why;
        if (window_open(why)) {
            opened = display_kind::window;
        } else {
            console_before_output();
            std::fprintf(stderr, "mirelath: no window (%s); going on without a display\n", why.c_str());
        }
    }
}

int graphresult() {
    const int r = result;
    result = grOk;
    return r;
}

std::string grapherrormsg(int code) {
    switch (code) {
        case grOk:
            return "No error";
        case grNoInitGraph:
            return "(BGI) graphics not installed (use InitGraph)";
        case grNotDetected:
            return "Graphics hardware not detected";
        case grFileNotFound:
            return std::string("Device driver file not found (") + driver_name + ")";
        case grInvalidDriver:
            return std::string("Invalid device driver file (") + driver_name + ")";
        case grNoLoadMem:
            return "Not enough memory to load driver";
        case -6:
            return "Out of memory in scan fill";
        case -7:
            return "Out of memory in flood fill";
        case grFontNotFound:
            return "Font file not found (" + font_wanted + ")";
        case -9:
            return "Not enough memory to load font";
        case grInvalidMode:
            return "Invalid graphics mode for selected driver";
        case grError:
            return "Graphics error";
        case -12:
            return "Graphics I/O error";
        case -13:
            return "Invalid font file";
        case -14:
            return "Invalid font number";
        default:
            return "Graphics error (" + std::to_string(code) + ")";
    }
}

void closegraph() {
    if (!active) {
        result = grNoInitGraph;
        return;
    }
    finish(true);
}

void restorecrtmode() {
    if (!drawing_possible()) return;
    textmode = true;
}

void setgraphmode(int mode) {
    if (!drawing_possible()) return;
    if (mode != VGAHi) {
        result = grInvalidMode;
        return;
    }
    graphmode = mode;
    textmode = false;
    reset_state();
    clear_screen();
}

int getgraphmode() {
    if (!drawing_possible()) return grNoInitGraph;
    return graphmode;
}

// The screen is always the VGA's, also before a start, so layouts computed by a program that
// runs without graphics still come out the same.
int getmaxx() { return maxx; }
int getmaxy() { return maxy; }
int getmaxcolor() { return maxcolor; }

void cleardevice() {
    if (!drawing_possible()) return;
    clear_screen();
}

void setviewport(int x1, int y1, int x2, int y2, bool clip) {
    if (x1 < 0 || y1 < 0 || x2 > maxx || y2 > maxy || x1 > x2 || y1 > y2) {
        result = grError;
        return;
    }
    st.view = ViewPortType{static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
                           static_cast<int16_t>(y2), clip};
}

void getviewsettings(ViewPortType& vp) { vp = st.view; }

void clearviewport() {
    if (!drawing_possible()) return;
    fill_rect(st.view.x1, st.view.y1, st.view.x2, st.view.y2, background);
}

// Colour numbers wrap at 16, as the four bit planes would take them.
void setcolor(int color) { st.color = color & maxcolor; }
int getcolor() { return st.color; }

void setlinestyle(int style, uint16_t pattern, int thickness) {
    if (style < SolidLn || style > UserBitLn || (thickness != NormWidth && thickness != ThickWidth)) {
        result = grError;
        return;
    }
    st.pattern = style == UserBitLn ? pattern : line_patterns[style];
    st.thickness = thickness;
}

void putpixel(int x, int y, int color) {
    if (!drawing_possible()) return;
    plot(x, y, color & maxcolor);
}

int getpixel(int x, int y) {
    if (!drawing_possible()) return 0;
    const int64_t ax = st.view.x1 + static_cast<int64_t>(x), ay = st.view.y1 + static_cast<int64_t>(y);
    if (ax < 0 || ay < 0 || ax > maxx || ay > maxy) return 0;
    return pixels[ay * screen_width + ax];
}

// Bresenham's integer line from (x1, y1) to (x2, y2), both ends included: each step moves one
// pixel along the major axis, and along the minor one when the doubled error term says so
//   dx = |x2 - x1|, dy = -|y2 - y1|, err = dx + dy;
//   plot; e2 = 2 err; if e2 >= dy: err += dy, x += sx; if e2 <= dx: err += dx, y += sy.
// Thick lines add the two neighbours of each point across the major axis.
void line(int x1, int y1, int x2, int y2) {
    if (!drawing_possible()) return;
    // Nothing to draw when both ends lie beyond the same edge of the visible area; this also
    // keeps far-off lines from stepping through millions of unseen pixels.
    const ViewPortType& v = st.view;
    const int64_t lo_x = v.Clip ? 0 : -int64_t{v.x1}, hi_x = v.Clip ? v.x2 - v.x1 : maxx - v.x1;
    const int64_t lo_y = v.Clip ? 0 : -int64_t{v.y1}, hi_y = v.Clip ? v.y2 - v.y1 : maxy - v.y1;
    const int64_t margin = st.thickness == ThickWidth ? 1 : 0;
    if ((x1 < lo_x - margin && x2 < lo_x - margin) || (x1 > hi_x + margin && x2 > hi_x + margin) ||
        (y1 < lo_y - margin && y2 < lo_y - margin) || (y1 > hi_y + margin && y2 > hi_y + margin)) {
        return;
    }
    const int64_t dx = x2 > x1 ? int64_t{x2} - x1 : int64_t{x1} - x2;
    const int64_t dy = -(y2 > y1 ? int64_t{y2} - y1 : int64_t{y1} - y2);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    const bool x_major = dx >= -dy;
    int64_t err = dx + dy, x = x1, y = y1;
    unsigned step = 0;
    for (;;) {
        if (st.pattern & (0x8000u >> (step & 15))) {
            plot(x, y, st.color);
            if (st.thickness == ThickWidth) {
                if (x_major) {
                    plot(x, y - 1, st.color), plot(x, y + 1, st.color);
                } else {
                    plot(x - 1, y, st.color), plot(x + 1, y, st.color);
                }
            }
        }
        if (x == x2 && y == y2) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
        ++step;
    }
}

// Only the default 8x8 bitmap font, written horizontally, is on offer; sizes 1 to 10 scale
// each of its pixels to a size x size block.
void settextstyle(int fontno, int direction, int size) {
    if (fontno != DefaultFont || direction != HorizDir) {
        result = grError;
        return;
    }
    st.textsize = size < 1 ? 1 : size > 10 ? 10 : size;
}

// Text is drawn transparently, its cells' top left corner at (x, y). With clipping on, a
// character that does not fit the view whole is left out, as the bitmap font always did.
void outtextxy(int x, int y, const std::string& text) {
    if (!drawing_possible()) return;
    const int s = st.textsize;
    const int64_t cell = 8 * s;
    const int64_t w = st.view.x2 - st.view.x1, h = st.view.y2 - st.view.y1;
    int64_t cx = x;
    for (const char c : text) {
        const bool fits = cx >= 0 && y >= 0 && cx + cell - 1 <= w && y + cell - 1 <= h;
        if (fits || !st.view.Clip) {
            const uint8_t* g = font.glyph[static_cast<uint8_t>(c)];
            for (int r = 0; r < 8; ++r) {
                for (int b = 0; b < 8; ++b) {
                    if (!(g[r] & (0x80 >> b))) continue;
                    for (int py = 0; py < s; ++py) {
                        for (int px = 0; px < s; ++px)
                            write_pixel(st.view.x1 + cx + b * s + px, st.view.y1 + int64_t{y} + r * s + py, st.color);
                    }
                }
            }
        }
        cx += cell;
    }
}

int textheight(const std::string&) { return 8 * st.textsize; }
int textwidth(const std::string& text) { return 8 * st.textsize * static_cast<int>(text.size()); }

}  // namespace host
