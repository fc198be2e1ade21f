/*
 * Shows the program's graphics framebuffer or text screen in an SDL window and turns the window's
 * events into console keys. `window_open` hangs `window_idle` on the console's idle hook, and from
 * then on each idle call may drain events, compare the screen with what was last shown, and
 * compose and upload a new picture. A non-null `win` marks the window as open. All state lies in
 * unsynchronised file-level variables, so the calls belong on one thread.
 */
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/host/console.h"
#include "platform/host/font.h"
#include "platform/host/framebuffer.h"
#include "platform/host/presenter.h"
#include "platform/host/sdlapi.h"

namespace host {

namespace {

// This gives 16667, and 60 such intervals last 1000020 µs; with 16666 they would last 999960 and
// leave room for one more frame.
constexpr uint64_t frame_interval_us = (1000000 + 59) / 60;  // rounded up: never a 61st frame in a second
// Key polls can come a million times a second; the window's events are looked at far less
// often, which is still quicker than any typist.
constexpr uint64_t pump_interval_us = 2000;
constexpr int text_cell_h = 16;  // the 8x8 font with its rows doubled, as a VGA text screen
constexpr int text_w = text_cols * 8;
constexpr int text_h = text_rows * text_cell_h;
constexpr int text_fg = 7;  // light grey on black, the console's default attribute

SDL_Window* win = nullptr;
SDL_Renderer* ren = nullptr;
SDL_Texture* graphics_tex = nullptr;
SDL_Texture* text_tex = nullptr;

uint64_t (*clock_override)() = nullptr;
uint64_t last_pump = 0;
uint64_t last_present = 0;
bool presented = false;  // anything presented yet
bool dirty = false;      // the window needs its picture again (exposed, resized)
bool shown_text = false;
// Versions are only tested for being different, never for order.
uint64_t shown_fb_version = 0;
uint64_t shown_text_version = 0;
int shown_cursor_row = -1, shown_cursor_col = -1;
uint64_t presents = 0;

// The last composed pixels, one 0x00RRGGBB word each, row by row; they outlive the window, so they
// can still be read after `window_close`.
std::vector<uint32_t> picture;
int picture_w = 0, picture_h = 0;

uint64_t now_us() {
    if (clock_override) return clock_override();
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Only the low four bits choose the colour, so 17 gives the same as 1. The top byte stays 0, which
// as alpha would mean transparent; the textures therefore have blending switched off.
uint32_t rgb_of(int colour) {
    const rgb& c = default_palette[colour & 15];
    return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

bool stand_in_driver(const char* name) {
    return name &&
           (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 || std::strcmp(name, "evdev") == 0);
}

// Unless SDL_VIDEODRIVER names a driver, only display servers are tried: not the console's
// KMS (it would take the terminal's screen away), not Wayland outside a Wayland session (its
// library complains on stderr), and none of the stand-ins SDL falls back to, which show
// nothing. A stand-in named in SDL_VIDEODRIVER is taken (tests use the dummy one).
bool video_start(std::string& why) {
    // Everything below goes through the `sdl` table, so loading comes first. On success the video
    // subsystem is left running, and the caller owes one QuitSubSystem.
    if (!sdl_load(why)) return false;
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM belong to the program
    if (!sdl->getenv("SDL_VIDEODRIVER")) {
        sdl->SetHint(SDL_HINT_VIDEODRIVER, sdl->getenv("WAYLAND_DISPLAY") ? "x11,wayland" : "x11");
    }
    if (sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = sdl->getenv("SDL_VIDEODRIVER") ? sdl->GetError() : "no display server";
        return false;
    }
    const char* driver = sdl->GetCurrentVideoDriver();
    const char* asked = sdl->getenv("SDL_VIDEODRIVER");
    // The variable may hold a list, hence the substring search: "x11,dummy" permits the dummy
    // driver. The subsystem did start here, so it is shut down again before refusing.
    if (stand_in_driver(driver) && !(asked && std::strstr(asked, driver))) {
        sdl->QuitSubSystem(SDL_INIT_VIDEO);
        why = "no display server";
        return false;
    }
    return true;
}

void compose_graphics() {
    picture_w = screen_width, picture_h = screen_height;
    picture.resize(static_cast<size_t>(picture_w) * picture_h);
    // The colours are converted once per picture, which leaves a single table look-up for each
    // pixel.
    uint32_t lut[screen_colours];
    for (int i = 0; i < screen_colours; ++i) lut[i] = rgb_of(i);
    const uint8_t* fb = framebuffer();
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = lut[fb[i] & 15];
}

void compose_text() {
    picture_w = text_w, picture_h = text_h;
    picture.assign(static_cast<size_t>(picture_w) * picture_h, rgb_of(0));
    const char* screen = text_screen();
    const font8x8& f = graphics_font();
    const uint32_t fg = rgb_of(text_fg);
    for (int row = 0; row < text_rows; ++row) {
        for (int col = 0; col < text_cols; ++col) {
            // Where char is signed, a character above 127 would give a negative index without this
            // cast.
            const uint8_t* g = f.glyph[static_cast<uint8_t>(screen[row * text_cols + col])];
            for (int r = 0; r < 8; ++r) {
                for (int b = 0; b < 8; ++b) {
                    if (!(g[r] & (0x80 >> b))) continue;
                    for (int k = 0; k < 2; ++k) {
                        // Bit 7 is the leftmost pixel, and each font row fills two lines. For row
                        // 1, col 2, r 3, k 1, b 0 the pixel is at y = 16 + 6 + 1 = 23, x = 16.
                        picture[static_cast<size_t>(row * text_cell_h + r * 2 + k) * picture_w + col * 8 + b] = fg;
                    }
                }
            }
        }
    }
    const int cr = text_cursor_row(), cc = text_cursor_col();
    if (cr >= 0 && cr < text_rows && cc >= 0 && cc < text_cols) {
        for (int k = text_cell_h - 2; k < text_cell_h; ++k) {
            for (int b = 0; b < 8; ++b)
                picture[static_cast<size_t>(cr * text_cell_h + k) * picture_w + cc * 8 + b] = fg;
        }
    }
}

void present(bool text, uint64_t now) {
    if (text) {
        compose_text();
        shown_text_version = text_screen_version();
        shown_cursor_row = text_cursor_row();
        shown_cursor_col = text_cursor_col();
    } else {
        compose_graphics();
        shown_fb_version = framebuffer_version();
    }
    shown_text = text;
    SDL_Texture* tex = text ? text_tex : graphics_tex;
    // The pitch is in bytes, four to a pixel. `picture` has just been composed at the size of the
    // texture chosen here, so the two branches above must agree with this choice.
    sdl->UpdateTexture(tex, nullptr, picture.data(), picture_w * 4);
    sdl->SetRenderDrawColor(ren, 0, 0, 0, 255);
    sdl->RenderClear(ren);
    sdl->RenderCopy(ren, tex, nullptr, nullptr);  // stretched over the logical 640x480 screen
    sdl->RenderPresent(ren);
    last_present = now;
    presented = true;
    dirty = false;
    ++presents;
}

// A switch between text and graphics counts as a change by itself, since the two screens have
// separate versions. The cursor is compared apart from the text version.
bool changed_since_shown(bool text) {
    if (!presented || dirty || text != shown_text) return true;
    if (text) {
        return text_screen_version() != shown_text_version || text_cursor_row() != shown_cursor_row ||
               text_cursor_col() != shown_cursor_col;
    }
    return framebuffer_version() != shown_fb_version;
}

void pump_events() {
    SDL_Event e;
    while (sdl->PollEvent(&e)) {
        switch (e.type) {
            case SDL_KEYDOWN:
                // Only keys that yield no printable text are taken here; letters arrive as
                // SDL_TEXTINPUT with layout and shift applied, and handling them in both places
                // would enter them twice.
                switch (e.key.keysym.sym) {
                    case SDLK_RETURN:
                    case SDLK_KP_ENTER:
                        console_push_key('\r');
                        break;
                    case SDLK_BACKSPACE:
                        console_push_key(8);
                        break;
                    case SDLK_ESCAPE:
                        console_push_key(27);
                        break;
                    default:
                        break;
                }
                break;
            case SDL_TEXTINPUT:
                for (const char* p = e.text.text; *p; ++p) {
                    // The text is UTF-8; bytes outside printable ASCII are dropped, so an accented
                    // letter pushes nothing.
                    if (*p >= 32 && *p <= 126) console_push_key(*p);
                }
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    console_quit();  // closing the window quits, also from a menu
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                           e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    dirty = true;
                }
                break;
            default:
                break;
        }
    }
}

// Goes from the textures to the renderer to the window, each depending on the next. The null
// checks let it clean up after an opening that failed halfway.
void destroy() {
    if (text_tex) sdl->DestroyTexture(text_tex);
    if (graphics_tex) sdl->DestroyTexture(graphics_tex);
    if (ren) sdl->DestroyRenderer(ren);
    if (win) sdl->DestroyWindow(win);
    text_tex = graphics_tex = nullptr;
    ren = nullptr;
    win = nullptr;
}

}  // namespace

// Without an open window this is a trial start: video is brought up and shut down again, so
// `window_open` has to start it anew.
bool display_server_available() {
    if (win) return true;
    std::string why;
    if (!video_start(why)) return false;
    sdl->QuitSubSystem(SDL_INIT_VIDEO);
    return true;
}

bool window_open(std::string& why) {
    if (win) return true;
    if (!video_start(why)) return false;
    sdl->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // sharp pixels when scaled
    win = sdl->CreateWindow("Mirelath", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, screen_width, screen_height,
                            SDL_WINDOW_RESIZABLE);
    if (win) {
        // A stand-in display has no graphics card behind it: draw in software there straight
        // away instead of loading a GL stack to emulate one.
        if (!stand_in_driver(sdl->GetCurrentVideoDriver()))
            ren = sdl->CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED);
        if (!ren) ren = sdl->CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    }
    if (ren) {
        sdl->RenderSetLogicalSize(ren, screen_width, screen_height);
        graphics_tex =
            sdl->CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
        text_tex = sdl->CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, text_w, text_h);
    }
    // One test covers every step: without a window there is no renderer, and without a renderer
    // both textures stay null. The error text is fetched before the clean-up calls can replace it.
    if (!graphics_tex || !text_tex) {
        why = sdl->GetError();
        destroy();
        sdl->QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    sdl->SetTextureBlendMode(graphics_tex, SDL_BLENDMODE_NONE);
    sdl->SetTextureBlendMode(text_tex, SDL_BLENDMODE_NONE);
    sdl->StartTextInput();
    // With `presented` false, the first idle call pumps and draws without waiting for either
    // interval.
    presented = dirty = false;
    last_pump = last_present = 0;
    presents = 0;
    console_set_idle_hook(window_idle);
    return true;
}

void window_close() {
    if (!win) return;
    // The hook goes first, so no idle call comes in while the window is being taken down.
    console_set_idle_hook(nullptr);
    sdl->StopTextInput();
    destroy();
    sdl->QuitSubSystem(SDL_INIT_VIDEO);
}

bool window_is_open() { return win != nullptr; }

void window_idle() {
    if (!win) return;
    const uint64_t now = now_us();
    // Events are handled before the change test below, so an exposed window can be redrawn in this
    // same call.
    if (!presented || now - last_pump >= pump_interval_us) {
        last_pump = now;
        pump_events();
    }
    const bool text = graphics_text_mode();
    // A change that comes too early is not lost, because the shown versions stay behind until a
    // later call draws it. After a picture at 100000 µs, a change at 105000 waits for the first
    // call at 116667 or later, and changes in between merge into one picture.
    if (changed_since_shown(text) && (!presented || now - last_present >= frame_interval_us)) present(text, now);
}

// Null returns to the steady clock. If the new clock reads earlier than the old, the unsigned
// differences in `window_idle` wrap to huge values, so pumping and drawing are due at once.
void window_set_clock(uint64_t (*micros)()) { clock_override = micros; }
uint64_t window_present_count() { return presents; }

// The pointer leads into `picture` itself and holds only until the next picture is composed, which
// may move the storage. Before the first one the size is 0 by 0.
void window_last_picture(const uint32_t*& pixels, int& width, int& height) {
    pixels = picture.data();
    width = picture_w;
    height = picture_h;
}

}  // namespace host
