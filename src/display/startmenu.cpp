// The start-up settings menu: sample rate, rate correction, ring divisions and the card's filter,
// chosen before the card starts.
#include <cctype>
#include <string>

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "capture/cardregs.h"
#include "display/menus.h"
#include "display/numformat.h"
#include "platform/host/console.h"
#include "platform/host/graph.h"

namespace {

// The blocks must tile the ring exactly, or the block index and the DMA position drift apart.
bool divides_ring(int16_t value) { return value > 0 && npts % value == 0; }

// The first character of the line in upper case; 0 for an empty line.
char commandkey(const std::string& line) {
    // The zero matches no menu key, so an empty line only redraws the menu.
    if (line.empty()) return 0;
    // toupper is undefined for negative values, which a plain char above 127 may be, hence the
    // cast to unsigned char first.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
}

}  // namespace

void writeanalysisline(const char* lead) {
    host::con_write(lead);
    host::con_write("analysis: poles, or pitch for one instrument or voice. now ");
    host::con_writeln(analysisname(analysis));
}

// Any value other than analysis_pitch switches to pitch, so two calls return to the poles or pitch
// setting that was in force.
void toggleanalysis() { analysis = analysis == analysis_pitch ? analysis_poles : analysis_pitch; }

// Works in text mode and redraws the whole menu after each answer, so the values shown are the
// ones now stored. A key only changes its own setting; what depends on it is brought up to date at
// the top of the next pass. Since "D" changes nothing, the derived values are current when the
// loop ends.
void change_defaults() {
    const int graphmode = host::getgraphmode();
    host::restorecrtmode();
    bool done = false;
    do {
        host::con_clrscr();
        host::con_write("sample rate:");
        host::con_write(samplerate);
        host::con_write("  rate_error:");
        host::con_writeln(fmt_exp(rate_error, 23));
        // Depends on both the sample rate and its correction, so it is worked out again on every
        // pass instead of after each of the two prompts.
        rel_to_real = samplerate * rate_error * inv_2pi;
        host::con_write("anti aliasing filter cut off frequency:");
        host::con_write(cfiltval[filteri].fr);
        host::con_writeln("");
        host::con_writeln("");
        // Must come before nbuf is printed and after any change to ndiv, which the previous pass
        // may have made.
        resetblocks();
        host::con_write("transform size");
        host::con_write(nbuf);
        host::con_writeln("");
        host::con_write("divisions of buffer ");
        host::con_write(ndiv);
        host::con_writeln("");
        host::con_writeln("");
        host::con_writeln(" character    action ");
        host::con_writeln(" S            change sample rate. Affects speed ");
        host::con_writeln(" E            ratio between sample rate and true rate. Corrects flat/sharp");
        host::con_writeln(" N            number of divisions of the dma buffer. Affects speed");
        host::con_writeln(" F            change anti aliasing filter setting");
        host::con_writeln("");
        host::con_writeln("enter letter of item to change, D when done");
        host::con_writeln("");
        writeanalysisline(" A            ");

        std::string line;
        if (!host::con_readln(line)) break;  // no more input: leave as "D" does
        switch (commandkey(line)) {
            case 'S':
                lchange(samplerate, 1100, 88000);
                break;
            case 'E':
                rchange(rate_error, 0.2, 4.0);
                break;
            case 'F':
                // The list starts at 1, and the number printed is the one the prompt below stores
                // in filteri, so both must keep the same range.
                for (int i = 1; i <= maxfilt; ++i) {
                    host::con_write(i);
                    host::con_write("   c.o. frequency:");
                    host::con_write(cfiltval[i].fr);
                    host::con_writeln("");
                }
                ichange(filteri, 1, maxfilt);
                break;
            case 'N':
                host::con_writeln("enter a multiple of 2 between 8 and 128");
                // The bounds alone would let 12 through; divides_ring refuses it when npts is,
                // say, 4096, because 4096 % 12 leaves 4, while 16 divides evenly and is taken.
                ichange(ndiv, 8, 128, divides_ring);
                break;
            case 'A':
                toggleanalysis();
                break;
            case 'D':
                done = true;
                break;
            default:
                break;
        }
    } while (!done);
    // Reached by "D" and by the end of input alike, once the settings can no longer change in this
    // menu.
    setwindow();
    // Brings back only the mode saved on entry; the views are not laid out here, as modify does
    // through setup_viewports.
    host::setgraphmode(graphmode);
}
