// The SDL2 window presenter. The graphics library opens it at initgraph and closes it at
// closegraph; in between it runs from the console's idle hook (key polls and key waits).
#pragma once
#include <cstdint>
#include <string>

namespace host {

// Starts SDL's video (only here, so headless runs never touch it) and opens the window.
bool window_open(std::string& why);
void window_close();  // also shuts SDL's video down
bool window_is_open();

// Pumps the window's events (keys into the console's key queue; closing the window is Esc)
// and presents the picture when it changed, at most 60 times a second. In graphics mode the
// picture is the framebuffer; in text mode, the console's text screen in the 8x8 font.
void window_idle();

// Tests: a stand-in for the microsecond clock (nullptr: the real one), the number of
// presentations so far, and the last presented picture as 0xRRGGBB pixels of the given size.
void window_set_clock(uint64_t (*micros)());
uint64_t window_present_count();
void window_last_picture(const uint32_t*& pixels, int& width, int& height);

}  // namespace host
