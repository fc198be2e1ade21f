#include "display/screen.h"

#include <cmath>
#include <string>

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "display/round16.h"
#include "midi/notetracking.h"
#include "notes/notetable.h"
#include "platform/host/graph.h"
#include "platform/pc/cpu.h"

int16_t lowest_note_in_view = 0;
int16_t highest_note_in_view = 0;
double vuthreshold = 0.0;
double avgvu = 0.0;

// The rectangles hold full-screen coordinates, while maxxv, maxyv and maxyvu are extents counted
// from a view's own corner.
host::ViewPortType noteview, spectrum_view, vumeterview, flatview;
int16_t maxxv, maxyv, maxyvu;
double noteview_sy, noteview_oy;
int16_t pixx, opix;

namespace {

// The border lies one pixel outside the view, so clearing the view leaves it standing. The corners
// are full-screen coordinates, so the full-screen viewport must be selected when this is called.
void frame(const host::ViewPortType& v) {
    host::line(v.x1 - 1, v.y1 - 1, v.x1 - 1, v.y2 + 1);
    host::line(v.x1 - 1, v.y2 + 1, v.x2 + 1, v.y2 + 1);
    host::line(v.x2 + 1, v.y2 + 1, v.x2 + 1, v.y1 - 1);
    host::line(v.x2 + 1, v.y1 - 1, v.x1 - 1, v.y1 - 1);
}

void use_view(const host::ViewPortType& v) { host::setviewport(v.x1, v.y1, v.x2, v.y2, v.Clip); }

std::string hz_label(int16_t note) { return std::to_string(std::lround(notefreq(note))) + " hz"; }

}  // namespace

void setup_viewports(int16_t lowest_note_in_view, int16_t highest_note_in_view, double vuthreshold, double& noteview_sy,
                     double& noteview_oy, host::ViewPortType& vumeterview, host::ViewPortType& noteview,
                     host::ViewPortType& spectrum_view, host::ViewPortType& flatview, int16_t& maxyvu, int16_t& maxyv,
                     int16_t& maxxv) {
    const int mx = host::getmaxx();
    const int my = host::getmaxy();

    host::setcolor(host::White);
    host::setviewport(0, 0, mx, my, true);
    host::settextstyle(host::DefaultFont, host::HorizDir, 1);

    noteview.x1 = 1;
    noteview.x2 = static_cast<int16_t>(mx - mx / 4);
    noteview.y1 = static_cast<int16_t>(host::textheight("a") + 1);
    noteview.y2 = static_cast<int16_t>(my / 2 + noteview.y1);
    noteview.Clip = true;
    frame(noteview);
    maxxv = static_cast<int16_t>(noteview.x2 - noteview.x1);
    maxyv = static_cast<int16_t>(noteview.y2 - noteview.y1);

    host::outtextxy(noteview.x2 + 6, 0, hz_label(highest_note_in_view));
    host::outtextxy(noteview.x2 + 6, noteview.y2 + 2, hz_label(lowest_note_in_view));

    // Equal ends would divide by zero; the menu refuses them, and should they come anyway the
    // range is taken as one note wide: that note on the top row, the one below it on the bottom.
    int span = highest_note_in_view - lowest_note_in_view;
    if (span == 0) span = 1;
    noteview_sy = static_cast<double>(noteview.y1 - noteview.y2) / span;
    noteview_oy = -highest_note_in_view * noteview_sy;

    for (int i = lowest_note_in_view; i <= highest_note_in_view; ++i) {
        if (i % 12 != 0) continue;
        const int y = round16(noteview.y1 + i * noteview_sy + noteview_oy);
        host::line(noteview.x2, y, noteview.x2 + 5, y);
    }

    spectrum_view = noteview;
    spectrum_view.x1 = static_cast<int16_t>(noteview.x2 + 7);
    spectrum_view.x2 = static_cast<int16_t>(mx - 1);

    vumeterview = noteview;
    vumeterview.y1 = static_cast<int16_t>(noteview.y2 + 2);
    vumeterview.y2 = static_cast<int16_t>(my / 6 + vumeterview.y1);
    frame(vumeterview);
    maxyvu = static_cast<int16_t>(vumeterview.y2 - vumeterview.y1);

    host::setcolor(host::White);
    host::setlinestyle(host::DottedLn, 0, host::NormWidth);
    const int r = round16(vuthreshold);
    host::line(vumeterview.x1, vumeterview.y2 - r, vumeterview.x2, vumeterview.y2 - r);

    flatview = noteview;
    host::settextstyle(host::DefaultFont, host::HorizDir, 2);
    flatview.y2 = static_cast<int16_t>(my - host::textheight("A") - 1);
    flatview.y1 = static_cast<int16_t>(flatview.y2 - 4 * host::textheight("A"));
    flatview.Clip = true;

    host::setlinestyle(host::SolidLn, 0, host::NormWidth);
    frame(flatview);

    host::outtextxy(flatview.x2, flatview.y1, " SHARP");
    host::outtextxy(flatview.x2, flatview.y2 - host::textheight("A"), " FLAT");
    host::outtextxy(flatview.x1, flatview.y1 - host::textheight("A") - 3, "MIRELATH Q:quit, M:modify");

    host::setlinestyle(host::DottedLn, 0, host::NormWidth);

    use_view(noteview);
}

void drawnotes() {
    if (!host::screen_watched()) return;
    // The pitch analysis draws the note sounding, decided over several blocks, not the estimate.
    const int n = analysis == analysis_pitch ? nlns : nfreqs;
    for (int i = 1; i <= n; ++i) {
        host::putpixel(pixx, round16(last_notes_sent[i].MIDIn * noteview_sy + noteview_oy), host::White);
    }
}

void livedraw() {
    opix = pixx;
    const int32_t count = readlcount();
    // maxxv is 0 only before the first layout; the column then stays at the left edge.
    pixx = static_cast<int16_t>(maxxv > 0 ? count % maxxv : 0);
    // Unseen, the column moves on and nothing is drawn in it.
    if (!host::screen_watched()) return;

    if (pixx < opix) {
        use_view(spectrum_view);
        host::clearviewport();
        use_view(flatview);
        host::clearviewport();
        use_view(noteview);
        host::clearviewport();
        use_view(vumeterview);
        host::clearviewport();
        const int r = round16(vuthreshold);
        host::line(1, maxyvu - r, maxxv, maxyvu - r);
    }

    use_view(flatview);
    const int h = flatview.y2 - flatview.y1;
    host::putpixel(pixx - 2, round16(h * (12.5 - 12 * flat)), host::White);

    use_view(vumeterview);
    // The level reaches 256 and the view is far shorter: a level above it stays on the top
    // row, so loud input reads as loud rather than as an empty view.
    const int vurow = round16(maxyvu - avgvu);
    host::putpixel(pixx, vurow < 0 ? 0 : vurow, host::Red);

    use_view(noteview);
}

void drawclipmark() {
    if (host::screen_watched()) host::line(pixx, 0, pixx, maxyv);
}
