/*
 * Checks the BGI-style graphics layer without a display, by reading back the framebuffer, the
 * result code and the emulated heap. The start tests call initgraph themselves with good and bad
 * driver files, while the drawing tests get a started screen from the shared fixture. Graphics
 * state and the heap outlive a single test, so the tests that start graphics reset the machine
 * first and close graphics afterwards. An output path has to be configured before the start, and
 * the picture is written when graphics closes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "host/graph_fixture.h"
#include "platform/host/font.h"
#include "platform/host/graph.h"
#include "platform/host/png.h"
#include "platform/pc/heap.h"

namespace {

using namespace graphtest;
using host::White;

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Heap blocks are accounted in steps of 8 bytes, so a size is rounded up: 62 becomes 64, and 64
// stays 64.
uint32_t rounded(uint32_t n) { return (n + 7) / 8 * 8; }

TEST(GraphStart, DetectsVgaTakesDriverAndBufferFromTheHeapAndGivesThemBack) {
    pc::machine_reset();
    host::graphics_configure(host::display_kind::none, "");
    const uint32_t before = pc::memavail();
    const uint32_t driver_size = static_cast<uint32_t>(read_text(build_dir() + "/EGAVGA.BGI").size());
    // With Detect the mode passed in is ignored; 77 is no valid answer, so finding VGAHi
    // afterwards proves that the call wrote it.
    int driver = host::Detect, mode = 77;
    host::initgraph(driver, mode, build_dir());
    EXPECT_EQ(host::graphresult(), host::grOk);
    EXPECT_EQ(host::graphresult(), host::grOk);  // read once, then back to grOk anyway
    EXPECT_EQ(driver, host::VGA);
    EXPECT_EQ(mode, host::VGAHi);
    EXPECT_EQ(host::getgraphmode(), host::VGAHi);
    EXPECT_TRUE(host::graphics_active());
    EXPECT_EQ(host::getmaxx(), 639);
    EXPECT_EQ(host::getmaxy(), 479);
    EXPECT_EQ(host::getmaxcolor(), 15);
    EXPECT_EQ(count_all(0), 640 * 480);
    // The start costs the driver file's size, rounded up, plus 4096 bytes for the buffer. A change
    // to either allocation has to be matched here.
    EXPECT_EQ(before - pc::memavail(), rounded(driver_size) + 4096);
    host::closegraph();
    EXPECT_FALSE(host::graphics_active());
    EXPECT_EQ(pc::memavail(), before);
}

TEST(GraphStart, DriverPathWithOrWithoutTrailingSlash) {
    for (const std::string& dir : {build_dir(), build_dir() + "/"}) {
        pc::machine_reset();
        int driver = host::Detect, mode = 0;
        host::initgraph(driver, mode, dir);
        EXPECT_EQ(host::graphresult(), host::grOk) << dir;
        host::closegraph();
    }
}

// One way for a start to fail: the driver file's text and the heap size go in, the code and its
// message are expected out.
struct start_failure {
    const char* what;
    std::string descriptor;  // written as EGAVGA.BGI into a temp folder; empty: no file at all
    uint32_t heap_bytes;
    int code;
    std::string message;
};

class GraphStartFailure : public ::testing::TestWithParam<start_failure> {};

TEST_P(GraphStartFailure, ReportsTheCodeAndLeavesDrawingHarmless) {
    const start_failure& c = GetParam();
    temp_dir dir;
    if (!c.descriptor.empty()) write_text(dir.file("EGAVGA.BGI"), c.descriptor);
    pc::machine_reset(pc::default_heap_base, c.heap_bytes);
    const uint32_t before = pc::memavail();
    int driver = host::Detect, mode = 0;
    host::initgraph(driver, mode, dir.path.string());
    // Reading the result resets it to grOk, so it is kept in a variable for the three comparisons
    // that follow.
    const int code = host::graphresult();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(driver, c.code);
    EXPECT_EQ(host::grapherrormsg(code), c.message);
    EXPECT_FALSE(host::graphics_active());
    EXPECT_EQ(pc::memavail(), before);  // nothing kept from the heap

    // Drawing without graphics must change no pixel, which the unchanged version shows, and must
    // leave an error code instead of crashing. The first graphresult below clears that code, so
    // the second one proves that closegraph reports the error by itself.
    const uint64_t v = host::framebuffer_version();
    host::putpixel(3, 3, White);
    host::line(0, 0, 100, 100);
    host::outtextxy(0, 0, "x");
    host::clearviewport();
    host::cleardevice();
    host::restorecrtmode();
    EXPECT_EQ(host::framebuffer_version(), v);
    EXPECT_EQ(host::graphresult(), host::grNoInitGraph);
    host::closegraph();
    EXPECT_EQ(host::graphresult(), host::grNoInitGraph);
}

const std::string good_font = "font=/usr/share/consolefonts/Lat15-VGA8.psf.gz\n";

// The two heap cases fail at different steps. Their driver file is 62 bytes long, 64 when rounded,
// so a heap of 32 cannot hold even the file, while one of 4096 holds the file but not the
// 4096-byte buffer as well. When no font loads, the message names the first one listed, and a font
// of the wrong size is reported as not found too.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphStartFailure,
    ::testing::Values(
        start_failure{"no driver file", "", pc::default_heap_size, host::grFileNotFound,
                      "Device driver file not found (EGAVGA.BGI)"},
        start_failure{"not our driver", "PK\x03\x04 something else\n", pc::default_heap_size, host::grInvalidDriver,
                      "Invalid device driver file (EGAVGA.BGI)"},
        start_failure{"unknown line", "MIRELATH BGI 1\nmode=cga\n", pc::default_heap_size, host::grInvalidDriver,
                      "Invalid device driver file (EGAVGA.BGI)"},
        start_failure{"no font loads", "MIRELATH BGI 1\nfont=/nonexistent/a.psf.gz\nfont=/nonexistent/b.psf\n",
                      pc::default_heap_size, host::grFontNotFound, "Font file not found (/nonexistent/a.psf.gz)"},
        start_failure{"a font of the wrong size", "MIRELATH BGI 1\nfont=/usr/share/consolefonts/Lat15-VGA16.psf.gz\n",
                      pc::default_heap_size, host::grFontNotFound,
                      "Font file not found (/usr/share/consolefonts/Lat15-VGA16.psf.gz)"},
        start_failure{"heap too small for the driver", "MIRELATH BGI 1\n" + good_font, 32, host::grNoLoadMem,
                      "Not enough memory to load driver"},
        start_failure{"heap too small for the buffer", "MIRELATH BGI 1\n" + good_font, 4096, host::grNoLoadMem,
                      "Not enough memory to load driver"}),
    [](const ::testing::TestParamInfo<start_failure>& i) {
        // GoogleTest allows only letters, digits and underscores in these names, so "no driver
        // file" becomes "no_driver_file". The descriptions must stay distinct after this, as
        // duplicate names are refused.
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(GraphStart, FontFallbacksAndNamesRelativeToTheDriverFile) {
    temp_dir dir;
    const std::string font = read_text("/usr/share/consolefonts/Lat15-VGA8.psf.gz");
    ASSERT_FALSE(font.empty());
    write_text(dir.file("mine.psf.gz"), font);
    // One file covers several parsing rules: CRLF line ends, a comment, a blank line, a first font
    // that is missing and so passed over, and a bare name looked up beside the driver file rather
    // than in the working directory.
    write_text(dir.file("EGAVGA.BGI"), "MIRELATH BGI 1\r\n# comment\r\n\r\nfont=missing.psf\r\nfont=mine.psf.gz\r\n");
    pc::machine_reset();
    int driver = host::Detect, mode = 0;
    host::initgraph(driver, mode, dir.path.string());
    ASSERT_EQ(host::graphresult(), host::grOk);
    host::font8x8 expected;
    std::string why;
    ASSERT_TRUE(host::font_load_psf(dir.file("mine.psf.gz"), expected, why)) << why;
    // Comparing the whole table shows that the fallback font itself was taken, not merely that
    // some font was.
    EXPECT_EQ(std::memcmp(host::graphics_font().glyph, expected.glyph, sizeof expected.glyph), 0);
    host::closegraph();
}

// A known driver with an unsupported mode, a known driver that isn't present, and numbers outside
// the driver range each have a code of their own.
TEST(GraphStart, RequestedDriversAndModes) {
    struct req {
        int driver, mode, code;
    };
    for (const req r :
         {req{host::VGA, host::VGAHi, host::grOk}, req{host::VGA, 0, host::grInvalidMode},
          req{1, 0, host::grNotDetected}, req{-7, 0, host::grInvalidDriver}, req{11, 0, host::grInvalidDriver}}) {
        pc::machine_reset();
        // initgraph writes to both arguments, so it gets copies and the request stays intact for
        // the checks.
        int driver = r.driver, mode = r.mode;
        host::initgraph(driver, mode, build_dir());
        EXPECT_EQ(host::graphresult(), r.code) << r.driver << "/" << r.mode;
        EXPECT_EQ(host::graphics_active(), r.code == host::grOk);
        if (host::graphics_active()) host::closegraph();
    }
}

TEST(GraphMessages, CodesTheProgramReports) {
    EXPECT_EQ(host::grapherrormsg(host::grOk), "No error");
    EXPECT_EQ(host::grapherrormsg(host::grNoInitGraph), "(BGI) graphics not installed (use InitGraph)");
    EXPECT_EQ(host::grapherrormsg(host::grNotDetected), "Graphics hardware not detected");
    EXPECT_EQ(host::grapherrormsg(host::grInvalidMode), "Invalid graphics mode for selected driver");
    EXPECT_EQ(host::grapherrormsg(host::grError), "Graphics error");
}

using GraphDraw = Graphics;

TEST_F(GraphDraw, DefaultStateIsWholeScreenClippedWhiteSolid) {
    host::ViewPortType vp;
    host::getviewsettings(vp);
    EXPECT_EQ(vp.x1, 0);
    EXPECT_EQ(vp.y1, 0);
    EXPECT_EQ(vp.x2, 639);
    EXPECT_EQ(vp.y2, 479);
    EXPECT_TRUE(vp.Clip);
    EXPECT_EQ(host::getcolor(), White);
    EXPECT_EQ(host::textheight("A"), 8);
    host::line(0, 0, 639, 0);
    EXPECT_EQ(count(White, 0, 0, 639, 0), 640);
}

TEST_F(GraphDraw, PixelsAreRelativeToTheViewAndClippedToIt) {
    // The view is 10 by 10 pixels with both corners included, so view point (9, 9) is screen point
    // (19, 29) and 10 is already outside.
    host::setviewport(10, 20, 19, 29, true);
    host::putpixel(0, 0, 5);
    host::putpixel(9, 9, 6);
    host::putpixel(10, 0, 7);  // right of the view
    host::putpixel(0, -1, 7);  // above it
    host::putpixel(-1, 5, 7);  // left of it
    host::putpixel(3, 10, 7);  // below it
    EXPECT_EQ(at(10, 20), 5);
    EXPECT_EQ(at(19, 29), 6);
    EXPECT_EQ(count_all(7), 0);
    EXPECT_EQ(host::getpixel(0, 0), 5);
    EXPECT_EQ(host::getpixel(9, 9), 6);

    host::setviewport(10, 20, 19, 29, false);  // no clipping: only the screen's edge cuts
    host::putpixel(10, 0, 7);
    host::putpixel(-11, 0, 7);  // off the screen
    EXPECT_EQ(at(20, 20), 7);
    EXPECT_EQ(count_all(7), 1);
    host::putpixel(0, 0, 16 + 3);  // colour numbers wrap at 16
    EXPECT_EQ(at(10, 20), 3);
}

TEST_F(GraphDraw, ClearingAViewTouchesOnlyItsRectangleAndClearDeviceTheWholeScreen) {
    host::setcolor(2);
    for (int y = 0; y < 480; ++y) host::line(0, y, 639, y);
    host::setviewport(100, 50, 199, 59, true);
    host::clearviewport();
    EXPECT_EQ(count(0, 100, 50, 199, 59), 100 * 10);
    // The same total over the whole screen as inside the view means that no pixel outside it was
    // cleared.
    EXPECT_EQ(count_all(0), 100 * 10);
    host::cleardevice();
    EXPECT_EQ(count_all(0), 640 * 480);
    host::ViewPortType vp;
    host::getviewsettings(vp);
    EXPECT_EQ(vp.x1, 100);  // the view stays
}

// The rectangles fail one rule each: left edge below 0, right edge past 639, bottom edge past 479,
// left beyond right, and top beyond bottom. The old view must survive each refusal.
TEST_F(GraphDraw, BadViewIsRefusedAndTheOldOneKept) {
    host::setviewport(5, 5, 50, 50, true);
    for (const auto& r :
         {std::array<int, 4>{-1, 0, 10, 10}, {0, 0, 640, 10}, {0, 0, 10, 480}, {20, 0, 10, 10}, {0, 20, 10, 10}}) {
        host::setviewport(r[0], r[1], r[2], r[3], true);
        EXPECT_EQ(host::graphresult(), host::grError);
        host::ViewPortType vp;
        host::getviewsettings(vp);
        EXPECT_EQ(vp.x1, 5);
        EXPECT_EQ(vp.x2, 50);
    }
}

TEST_F(GraphDraw, LinesIncludeBothEndsInEitherDirection) {
    host::line(5, 3, 1, 3);
    EXPECT_EQ(row_hits(3, 0, 10, White), (std::vector<int>{1, 2, 3, 4, 5}));
    host::line(7, 10, 7, 6);
    EXPECT_EQ(column_hits(7, 0, 20, White), (std::vector<int>{6, 7, 8, 9, 10}));
    host::line(30, 30, 30, 30);
    EXPECT_EQ(at(30, 30), White);
}

TEST_F(GraphDraw, SlopedLinesFollowBresenham) {
    host::line(0, 0, 4, 2);
    std::vector<std::pair<int, int>> got;
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 4; ++x)
            if (at(x, y) == White) got.emplace_back(x, y);
    // The line rises half a pixel per column, and exact halves go to the further row: at x = 1 the
    // height 0.5 gives row 1, at x = 3 the height 1.5 gives row 2.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
    host::cleardevice();
    host::line(10, 10, 13, 20);  // steep: one pixel per row
    int rows = 0;
    for (int y = 10; y <= 20; ++y) rows += count(White, 10, y, 13, y) == 1;
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(at(10, 10), White);
    EXPECT_EQ(at(13, 20), White);
}

TEST_F(GraphDraw, DottedLinesAreTwoOnTwoOffFromTheirFirstEnd) {
    host::setlinestyle(host::DottedLn, 0, host::NormWidth);
    host::line(0, 0, 11, 0);
    EXPECT_EQ(row_hits(0, 0, 20, White), (std::vector<int>{0, 1, 4, 5, 8, 9}));
    host::line(11, 2, 0, 2);  // the pattern starts at the first end
    // Counted from x = 11 downwards: 11 and 10 on, 9 and 8 off, 7 and 6 on, 5 and 4 off, 3 and 2
    // on, 1 and 0 off.
    EXPECT_EQ(row_hits(2, 0, 20, White), (std::vector<int>{2, 3, 6, 7, 10, 11}));
    host::line(40, 0, 40, 7);
    EXPECT_EQ(column_hits(40, 0, 10, White), (std::vector<int>{0, 1, 4, 5}));
}

TEST_F(GraphDraw, ClippingDoesNotShiftTheDots) {
    host::setviewport(3, 0, 639, 479, true);
    host::setlinestyle(host::DottedLn, 0, host::NormWidth);
    host::line(-3, 0, 8, 0);  // screen x 0 .. 11, the first three pixels clipped away
    // The unclipped line would light 0, 1, 4, 5, 8 and 9. Restarting the pattern at the view's
    // edge would give 3, 4, 7, 8 and 11 instead, so clipped pixels must still use up their share
    // of the pattern.
    EXPECT_EQ(row_hits(0, 0, 20, White), (std::vector<int>{4, 5, 8, 9}));
}

TEST_F(GraphDraw, UserPatternThickLinesAndBadStyles) {
    host::setlinestyle(host::UserBitLn, 0x8001, host::NormWidth);
    host::line(0, 0, 16, 0);
    // Only the first and last of the 16 pattern bits are set, and pixel 16 is lit because the
    // pattern repeats from its first bit.
    EXPECT_EQ(row_hits(0, 0, 20, White), (std::vector<int>{0, 15, 16}));
    host::setlinestyle(host::SolidLn, 0, host::ThickWidth);
    host::line(10, 10, 12, 10);
    // A thick line is three pixels across, here rows 9 to 11 over x 10 to 12. Finding the same 9
    // pixels in the larger box shows that nothing spills past the ends or sides.
    EXPECT_EQ(count(White, 9, 8, 13, 12), 9);
    EXPECT_EQ(count(White, 10, 9, 12, 11), 9);
    host::setlinestyle(7, 0, host::NormWidth);
    EXPECT_EQ(host::graphresult(), host::grError);
    host::setlinestyle(host::SolidLn, 0, 2);
    EXPECT_EQ(host::graphresult(), host::grError);
}

// The first line spans 4,000,000,000 columns, more than a 32-bit int can hold, so its length must
// be worked out in a wider type. Both lines lie wholly off the screen.
TEST_F(GraphDraw, FarOffLinesDrawNothing) {
    host::line(-2000000000, -5, 2000000000, -5);
    host::line(100000, 0, 100000, 1000000000);
    EXPECT_EQ(count_all(White), 0);
}

// The glyph of c as the font file holds it, drawn at (x, y) scaled by s, must be exactly what
// is on the screen in that cell.
void expect_glyph(char c, int x, int y, int s, int colour, int back) {
    const host::font8x8& f = host::graphics_font();
    for (int r = 0; r < 8 * s; ++r)
        for (int b = 0; b < 8 * s; ++b) {
            // Each font pixel covers s by s screen pixels, and the top bit is the leftmost. At
            // size 2, screen column 5 belongs to font column 2, so bit 0x20 decides it.
            const bool on = f.glyph[static_cast<uint8_t>(c)][r / s] & (0x80 >> (b / s));
            ASSERT_EQ(at(x + b, y + r), on ? colour : back) << c << " at " << b << "," << r;
        }
}

TEST_F(GraphDraw, TextInTheDefaultFontAtSizeOneAndTwo) {
    host::setcolor(3);
    // The filled area lies under both texts, so the unlit pixels of each cell must still show
    // colour 3.
    for (int y = 0; y < 100; ++y) host::line(0, y, 200, y);  // text is drawn transparently
    host::setcolor(14);
    host::outtextxy(10, 20, "Ag");
    expect_glyph('A', 10, 20, 1, 14, 3);
    expect_glyph('g', 18, 20, 1, 14, 3);
    EXPECT_EQ(host::textwidth("Ag"), 16);
    host::settextstyle(host::DefaultFont, host::HorizDir, 2);
    EXPECT_EQ(host::textheight("A"), 16);
    EXPECT_EQ(host::textwidth("Ag"), 32);
    host::outtextxy(50, 40, "7:");
    expect_glyph('7', 50, 40, 2, 14, 3);
    expect_glyph(':', 66, 40, 2, 14, 3);
    // The glyph really has pixels: the font is not blank.
    EXPECT_GT(count(14, 10, 20, 17, 27), 10);
}

// Size 0 is raised to 1, giving 8 pixels, and 25 is lowered to 10, giving 80. Neither counts as an
// error, unlike an unknown font.
TEST_F(GraphDraw, TextSizesAreHeldToOneToTen) {
    host::settextstyle(host::DefaultFont, host::HorizDir, 0);
    EXPECT_EQ(host::textheight("x"), 8);
    host::settextstyle(host::DefaultFont, host::HorizDir, 25);
    EXPECT_EQ(host::textheight("x"), 80);
    host::settextstyle(1, host::HorizDir, 3);  // no stroked fonts: refused, size kept
    EXPECT_EQ(host::graphresult(), host::grError);
    EXPECT_EQ(host::textheight("x"), 80);
}

TEST_F(GraphDraw, ACharacterThatDoesNotFitTheViewWholeIsLeftOut) {
    host::setviewport(100, 100, 123, 107, true);  // three cells wide, one high
    host::outtextxy(-4, 0, "HHHH");               // cells at -4, 4, 12, 20: the first and last stick out
    EXPECT_EQ(count(White, 0, 0, 103, 479), 0);
    expect_glyph('H', 104, 100, 1, White, 0);
    expect_glyph('H', 112, 100, 1, White, 0);
    EXPECT_EQ(count(White, 120, 0, 639, 479), 0);
    host::outtextxy(4, 1, "H");  // one row too low
    EXPECT_EQ(count(White, 100, 108, 639, 479), 0);
}

// Every setting is moved off its default first, so that the checks after setgraphmode can tell a
// real reset from a value that never changed.
TEST_F(GraphDraw, TextModeKeepsThePictureAndGraphicsModeStartsAfresh) {
    host::setviewport(10, 10, 100, 100, false);
    host::setcolor(4);
    host::setlinestyle(host::DottedLn, 0, host::NormWidth);
    host::settextstyle(host::DefaultFont, host::HorizDir, 3);
    host::putpixel(0, 0, 9);
    host::restorecrtmode();
    EXPECT_TRUE(host::graphics_text_mode());
    // View point (0, 0) is screen point (10, 10), since the view was set before the pixel was
    // drawn.
    EXPECT_EQ(at(10, 10), 9);
    host::setgraphmode(host::getgraphmode());
    EXPECT_FALSE(host::graphics_text_mode());
    EXPECT_EQ(count_all(0), 640 * 480);
    host::ViewPortType vp;
    host::getviewsettings(vp);
    EXPECT_EQ(vp.x1, 0);
    EXPECT_EQ(vp.x2, 639);
    EXPECT_TRUE(vp.Clip);
    EXPECT_EQ(host::getcolor(), White);
    EXPECT_EQ(host::textheight("A"), 8);
    host::line(0, 0, 7, 0);
    EXPECT_EQ(count(White, 0, 0, 7, 0), 8);  // solid again
    host::setgraphmode(0);
    EXPECT_EQ(host::graphresult(), host::grInvalidMode);
}

// A write that leaves the colour as it was doesn't count as a change, and neither does clearing a
// screen that is already blank.
TEST_F(GraphDraw, VersionGrowsOnlyWhenAPixelChanges) {
    const uint64_t v0 = host::framebuffer_version();
    host::putpixel(1, 1, 0);
    host::clearviewport();
    EXPECT_EQ(host::framebuffer_version(), v0);
    host::putpixel(1, 1, 2);
    const uint64_t v1 = host::framebuffer_version();
    EXPECT_GT(v1, v0);
    host::putpixel(1, 1, 2);
    EXPECT_EQ(host::framebuffer_version(), v1);
    host::cleardevice();
    EXPECT_GT(host::framebuffer_version(), v1);
}

TEST(GraphPng, WrittenAtCloseWithThePaletteAndTheLastGraphicsPicture) {
    temp_dir dir;
    const std::string png = dir.file("shot.png");
    pc::machine_reset();
    host::graphics_configure(host::display_kind::none, png);
    int driver = host::Detect, mode = 0;
    host::initgraph(driver, mode, build_dir());
    ASSERT_EQ(host::graphresult(), host::grOk);
    // Column c of the top row gets colour c, so one row of the picture carries the entire palette.
    for (int c = 0; c < 16; ++c) host::putpixel(c, 0, c);
    host::putpixel(639, 479, 4);
    host::restorecrtmode();  // the PNG still shows the graphics screen
    // Returning to text mode writes nothing; the file appears only at closegraph.
    EXPECT_FALSE(std::filesystem::exists(png));
    host::closegraph();
    // The configured path outlives closegraph, so it is emptied here to keep later tests from
    // writing pictures.
    host::graphics_configure(host::display_kind::none, "");
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::string why;
    ASSERT_TRUE(host::png_read_rgb(png, w, h, rgb, why)) << why;
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    auto px = [&](int x, int y) {
        // Three bytes per pixel, row after row: the last pixel, (639, 479), starts at (479 * 640 +
        // 639) * 3 = 921597 of 921600 bytes.
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Colour 6 breaks the regular pattern: its green is 85 where 170 would be expected, which
    // makes it brown rather than dark yellow.
    const std::array<int, 3> expected[16] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                             {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                             {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                             {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(px(c, 0), expected[c]) << c;
    EXPECT_EQ(px(639, 479), expected[4]);
    EXPECT_EQ(px(320, 240), expected[0]);
}

// Neither closing nor shutting down may write a picture when the start failed, even with a path
// configured.
TEST(GraphPng, NotWrittenWithoutAPathNorWithoutAStart) {
    temp_dir dir;
    pc::machine_reset();
    host::graphics_configure(host::display_kind::none, dir.file("never.png"));
    int driver = host::Detect, mode = 0;
    host::initgraph(driver, mode, dir.path.string());  // no driver file there
    EXPECT_EQ(host::graphresult(), host::grFileNotFound);
    host::closegraph();
    host::graphics_shutdown();
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.png")));
    host::graphics_configure(host::display_kind::none, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(GraphPng, ShutdownClosesOnceAndWritesThePicture) {
    temp_dir dir;
    pc::machine_reset();
    const uint32_t before = pc::memavail();
    host::graphics_configure(host::display_kind::none, dir.file("exit.png"));
    int driver = host::Detect, mode = 0;
    host::initgraph(driver, mode, build_dir());
    host::graphics_shutdown();
    // The second call must do nothing. The heap check at the end would show it if memory were
    // given back twice.
    host::graphics_shutdown();
    host::graphics_configure(host::display_kind::none, "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("exit.png")));
    EXPECT_FALSE(host::graphics_active());
    EXPECT_EQ(pc::memavail(), before);
}

}  // namespace
