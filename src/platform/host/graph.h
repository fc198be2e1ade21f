// A BGI-style graphics library over a 640x480, 16-colour framebuffer with the default palette.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// Result codes (graphresult) and the values the program uses.
constexpr int grOk = 0;
constexpr int grNoInitGraph = -1;
constexpr int grNotDetected = -2;
constexpr int grFileNotFound = -3;
constexpr int grInvalidDriver = -4;
constexpr int grNoLoadMem = -5;
constexpr int grFontNotFound = -8;
constexpr int grInvalidMode = -10;
constexpr int grError = -11;
constexpr int Detect = 0;
constexpr int VGA = 9;
constexpr int VGAHi = 2;

constexpr int SolidLn = 0;
constexpr int DottedLn = 1;
constexpr int CenterLn = 2;
constexpr int DashedLn = 3;
constexpr int UserBitLn = 4;
constexpr int NormWidth = 1;
constexpr int ThickWidth = 3;
constexpr int DefaultFont = 0;
constexpr int HorizDir = 0;

constexpr int Black = 0;
constexpr int Red = 4;
constexpr int White = 15;

struct ViewPortType {
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool Clip = false;
};

// Starts graphics. `driver` = Detect picks VGA/VGAHi. `path` is the directory holding the driver
// file "EGAVGA.BGI" ("" for the current directory). Result in graphresult().
void initgraph(int& driver, int& mode, const std::string& path);
int graphresult();  // the last result, then reset to grOk
std::string grapherrormsg(int code);
void closegraph();
void restorecrtmode();        // to text mode: the window shows the text screen
void setgraphmode(int mode);  // back to graphics: cleared, drawing state reset
int getgraphmode();
int getmaxx();
int getmaxy();
void cleardevice();
void setviewport(int x1, int y1, int x2, int y2, bool clip);
void getviewsettings(ViewPortType& vp);
void clearviewport();
void setcolor(int color);
int getcolor();
void setlinestyle(int style, uint16_t pattern, int thickness);
void putpixel(int x, int y, int color);
int getpixel(int x, int y);  // relative to the current view, like putpixel
int getmaxcolor();
void line(int x1, int y1, int x2, int y2);
void settextstyle(int font, int direction, int size);
void outtextxy(int x, int y, const std::string& text);
int textheight(const std::string& text);
int textwidth(const std::string& text);

// False when nobody sees the screen: no window shows it and no picture of it is written (the
// platform says so before the program starts). What is drawn then reaches no one, so a program
// may leave what it draws all the time undrawn.
bool screen_watched();

}  // namespace host
