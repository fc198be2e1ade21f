// The platform side of the graphics library: the pixel array the presenters and tests read,
// the choice of display, and the check for a display server.
#pragma once
#include <cstdint>
#include <string>

#include "platform/host/font.h"

namespace host {

constexpr int screen_width = 640;
constexpr int screen_height = 480;
constexpr int screen_colours = 16;

struct rgb {
    uint8_t r, g, b;
};
// The default EGA/VGA palette, indexed by colour number.
extern const rgb default_palette[screen_colours];

// screen_width * screen_height colour numbers (0 .. 15), row by row from the top left. It keeps
// the last graphics picture while the screen is in text mode.
const uint8_t* framebuffer();
inline uint8_t framebuffer_at(int x, int y) { return framebuffer()[y * screen_width + x]; }
// Grows whenever a pixel changes value (presenters redraw only then).
uint64_t framebuffer_version();

// The framebuffer's contents, written by the graphics library alone: the pixels, their version,
// whether the screen is in text mode and the font the driver loaded.
struct framebuffer_store {
    uint8_t pixels[screen_width * screen_height] = {};
    uint64_t version = 0;
    bool text = false;
    font8x8 font;
};
extern framebuffer_store fb;

enum class display_kind { window, none };
// Chosen before initgraph. window: an SDL2 window is opened at initgraph and closed at
// closegraph (the default is none, which draws into the framebuffer only). png_path, when not
// empty, receives the framebuffer as a PNG at closegraph.
void graphics_configure(display_kind kind, const std::string& png_path);
// Whether anyone sees the screen (screen_watched in graph.h); it is unless told otherwise.
void graphics_set_watched(bool watched);
// True once writing that PNG has failed (the failure is reported on the error stream).
bool graphics_picture_failed();
display_kind graphics_display();  // what initgraph opened: none when the window could not open

// True when SDL's video starts on a real display (X11, Wayland, KMS). SDL's stand-in drivers
// (offscreen, dummy) count only when named in SDL_VIDEODRIVER. Leaves SDL's video shut again.
bool display_server_available();

bool graphics_active();     // from a successful initgraph until closegraph
bool graphics_text_mode();  // between restorecrtmode and setgraphmode

// Ends graphics as closegraph does (PNG included) if it is open; for exit paths that did not
// reach the program's own closegraph. Idempotent.
void graphics_shutdown();

}  // namespace host
