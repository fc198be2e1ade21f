// The window presenter, run on SDL's dummy video driver so that no display is needed.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/graph_fixture.h"
#include "platform/host/console.h"
#include "platform/host/font.h"
#include "platform/host/presenter.h"
#include "support/stdinnull.h"

namespace {

// Drives the host window on a clock owned by the tests, then reads back how many frames were
// presented and what the last picture held. The fixture opens graphics in window mode before a
// test and undoes it afterwards; a test draws or writes text, moves fake_now forward and gives the
// window a turn, because this clock does not advance by itself. Input runs the other way: SDL
// events are queued and come out through the console calls. The last test works without the
// fixture because it changes the driver variable before graphics starts.
uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("SDL_VIDEODRIVER");
        had_driver = old != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        if (old) old_driver = old;
        // SDL reads this variable when its video part starts, so it must be set before initgraph.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        pc::machine_reset();
        host::console_use_scripted("");
        fake_now = 0;
        host::window_set_clock(fake_clock);
        host::graphics_configure(host::display_kind::window, "");
        int driver = host::Detect, mode = 0;
        host::initgraph(driver, mode, graphtest::build_dir());
        ASSERT_EQ(host::graphresult(), host::grOk);
        ASSERT_EQ(host::graphics_display(), host::display_kind::window);
        ASSERT_TRUE(host::window_is_open());
    }
    void TearDown() override {
        // A test may already have closed graphics itself, and TearDown also runs after a failed
        // assertion in SetUp.
        if (host::graphics_active()) host::closegraph();
        host::window_set_clock(nullptr);
        host::graphics_configure(host::display_kind::none, "");
        // The flag keeps a variable that was set but empty apart from one that was not set.
        if (had_driver) {
            setenv("SDL_VIDEODRIVER", old_driver.c_str(), 1);
        } else {
            unsetenv("SDL_VIDEODRIVER");
        }
    }
    // Lets time pass (beyond the 1/60 s frame interval) and gives the window its turn.
    static void next_frame() {
        // In microseconds: 20000 is more than the 16667 that a frame needs.
        fake_now += 20000;
        host::window_idle();
    }
    static uint32_t picture_at(int x, int y) {
        const uint32_t* p;
        int w, h;
        host::window_last_picture(p, w, h);
        // Rows are stored one after another, w pixels each, as 0xRRGGBB. Nothing checks the range,
        // so x and y must lie inside the picture.
        return p[y * w + x];
    }
    static int picture_height() {
        const uint32_t* p;
        int w, h;
        host::window_last_picture(p, w, h);
        return h;
    }
    bool had_driver = false;
    std::string old_driver;
};

TEST_F(Window, PresentsOnlyChangesAndAtMostSixtyTimesASecond) {
    host::window_idle();
    EXPECT_EQ(host::window_present_count(), 1u);
    host::window_idle();
    EXPECT_EQ(host::window_present_count(), 1u);  // nothing changed
    host::putpixel(1, 1, 2);
    fake_now = 10000;
    host::window_idle();
    EXPECT_EQ(host::window_present_count(), 1u);  // changed, but the last frame is too recent
    fake_now = 16666;
    host::window_idle();
    EXPECT_EQ(host::window_present_count(), 1u);  // a 61st frame would fit in the second
    // 60 intervals of 16667 make 1000020 microseconds, just over a second, while 60 of 16666 make
    // 999960. This is the first whole microsecond at which a frame may follow the one at 0.
    fake_now = 16667;
    host::window_idle();
    EXPECT_EQ(host::window_present_count(), 2u);
    for (int i = 0; i < 100; ++i) {
        host::putpixel(i, 2, 3);
        fake_now += 100;
        host::window_idle();
    }
    EXPECT_EQ(host::window_present_count(), 2u);  // 10 ms of drawing: no frame due yet
    // The loop ended at 26667, so this makes 36667, which is 20000 after the last frame. The
    // hundred waiting pixels share one present.
    fake_now += 10000;
    host::window_idle();
    EXPECT_EQ(host::window_present_count(), 3u);
    // A full second without drawing: time alone must not cause a frame.
    fake_now += 1000000;
    host::window_idle();
    EXPECT_EQ(host::window_present_count(), 3u);
}

TEST_F(Window, ThePictureIsTheFramebufferInThePaletteColours) {
    host::putpixel(5, 7, host::Red);
    // The last pixel of the last row, so a wrong row length or height would show here.
    host::putpixel(639, 479, 14);
    next_frame();
    EXPECT_EQ(picture_height(), 480);
    EXPECT_EQ(picture_at(5, 7), 0xAA0000u);
    EXPECT_EQ(picture_at(639, 479), 0xFFFF55u);
    EXPECT_EQ(picture_at(6, 7), 0u);
}

TEST_F(Window, InTextModeItShowsTheConsoleTextScreen) {
    // Gives the final check its meaning: without this pixel, (0, 0) would be black whether or not
    // setgraphmode clears.
    host::putpixel(0, 0, host::White);
    host::restorecrtmode();
    host::con_clrscr();
    host::con_write("Hi");
    next_frame();
    ASSERT_EQ(picture_height(), host::text_rows * 16);  // rows of 16 pixels: the 8x8 font doubled
    const host::font8x8& f = host::graphics_font();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const char c = x < 8 ? 'H' : 'i';
            // One font row covers two pixel rows, and the high bit is the leftmost pixel. For x =
            // 9, y = 5 this tests row 2 of 'i' with mask 0x40.
            const bool on = f.glyph[static_cast<uint8_t>(c)][y / 2] & (0x80 >> (x % 8));
            ASSERT_EQ(picture_at(x, y), on ? 0xAAAAAAu : 0u) << x << "," << y;
        }
    }
    // The cursor after "Hi": the two bottom pixel rows of the third cell.
    EXPECT_EQ(picture_at(16, 14), 0xAAAAAAu);
    // The third cell spans x 16 to 23, so this is its far corner.
    EXPECT_EQ(picture_at(23, 15), 0xAAAAAAu);
    EXPECT_EQ(picture_at(16, 13), 0u);
    const uint64_t shown = host::window_present_count();
    host::con_write("!");
    next_frame();
    EXPECT_EQ(host::window_present_count(), shown + 1);
    host::setgraphmode(host::getgraphmode());
    next_frame();
    EXPECT_EQ(picture_height(), 480);
    EXPECT_EQ(picture_at(0, 0), 0u);  // setgraphmode cleared the screen
}

void push_text(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event starts zeroed and the last byte is left alone, so a longer text is cut but still
    // ends in a null.
    std::strncpy(e.text.text, s, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

void push_key(SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = k;
    SDL_PushEvent(&e);
}

void push_close() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
}

TEST_F(Window, KeysGoToTheConsoleAndClosingTheWindowIsEsc) {
    next_frame();
    push_text("m5");
    // Two UTF-8 bytes form the letter; both go, while the '~' in the same event is kept.
    push_text("\xC3\xA9~");  // a non-ASCII letter is dropped
    push_key(SDLK_RETURN);
    push_key(SDLK_BACKSPACE);
    push_key(SDLK_LSHIFT);  // no character
    push_key(SDLK_ESCAPE);
    push_close();
    fake_now += 20000;
    ASSERT_TRUE(host::con_keypressed());  // the poll runs the window's turn
    std::string got;
    while (host::con_keypressed()) got += host::con_readkey();
    // Shift adds nothing; the Escape key and the close request add one 0x1b each, in the order
    // pushed.
    EXPECT_EQ(got, std::string("m5~\r\x08\x1b\x1b"));
}

// Started from a desktop launcher, standard input is at its end from the start: the menus'
// prompts are answered in the window, and closing the window leaves them.
TEST_F(Window, WithStandardInputAtItsEndTheWindowAnswersThePrompts) {
    const testsupport::scoped_stdin_null at_end;
    host::console_use_terminal();
    // The fake clock would stand still while con_readln waits.
    host::window_set_clock(nullptr);
    auto later = [](void (*what)()) {
        return std::thread([what] {
            // The delay lets con_readln start waiting before the events arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            what();
        });
    };
    std::thread typist = later([] {
        push_text("12");
        push_key(SDLK_RETURN);
    });
    std::string line;
    // EXPECT rather than ASSERT: an early return would destroy a thread not yet joined, which ends
    // the whole process.
    EXPECT_TRUE(host::con_readln(line));
    EXPECT_EQ(line, "12");
    typist.join();
    std::thread closer = later(push_close);
    EXPECT_FALSE(host::con_readln(line));
    closer.join();
    // The close request that ended the prompt is still seen as Esc by the next key read.
    EXPECT_EQ(host::con_readkey(), 27);
    host::console_use_scripted("");
    // Signal actions belong to the process, not to one test, so later tests get the defaults.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
}

TEST_F(Window, ClosingGraphicsClosesTheWindowAndUnhooksIt) {
    host::closegraph();
    EXPECT_FALSE(host::window_is_open());
    EXPECT_EQ(host::graphics_display(), host::display_kind::none);
    host::window_idle();  // harmless
    EXPECT_FALSE(host::con_keypressed());
}

TEST(WindowStart, DisplayServerCheck) {
    const char* old = std::getenv("SDL_VIDEODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_TRUE(host::display_server_available());  // a stand-in driver counts when asked for
    unsetenv("SDL_VIDEODRIVER");
    // With a real display around, the variable's absence proves nothing, so these checks are
    // skipped.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        EXPECT_FALSE(host::display_server_available());
        // Asked for a window anyway: graphics goes on without one.
        pc::machine_reset();
        host::graphics_configure(host::display_kind::window, "");
        int driver = host::Detect, mode = 0;
        host::initgraph(driver, mode, graphtest::build_dir());
        EXPECT_EQ(host::graphresult(), host::grOk);
        EXPECT_EQ(host::graphics_display(), host::display_kind::none);
        host::closegraph();
        host::graphics_configure(host::display_kind::none, "");
    }
    // Here old only tells whether the variable existed; its text may be gone after setenv, so the
    // value comes from saved.
    if (old) setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
}

}  // namespace
