// The live modify menu: opened with "M" while the card goes on capturing.
#include <cctype>
#include <cstdint>
#include <string>

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "display/menus.h"
#include "display/numformat.h"
#include "display/screen.h"
#include "midi/middef.h"
#include "midi/tempo.h"
#include "notes/notetable.h"
#include "platform/host/console.h"
#include "platform/host/graph.h"
#include "platform/host/shown.h"

namespace {

// The layout divides by the span of the note range, so its two ends must differ.
bool differs_from_lowest(int16_t value) { return value != lowest_note_in_view; }
bool differs_from_highest(int16_t value) { return value != highest_note_in_view; }

char commandkey(const std::string& line) {
    if (line.empty()) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
}

void drawmenu(int32_t entrylcount, bool resetcount) {
    host::con_clrscr();
    host::con_write("time:");
    host::con_write(readlcount());
    host::con_write("  t at entry:");
    host::con_write(entrylcount);
    host::con_write(" reset:");
    host::con_writeln(fmt_bool(resetcount));
    host::con_writeln("");
    host::con_write("hi: ");
    host::con_write(notename(highest_note_in_view));
    host::con_write("    lo:");
    host::con_writeln(notename(lowest_note_in_view));
    host::con_write(fmt_fixed(notefreq(highest_note_in_view), 10, 2));
    host::con_write("    ");
    host::con_writeln(fmt_fixed(notefreq(lowest_note_in_view), 10, 2));
    host::con_write("vu threshold:");
    host::con_write(fmt_fixed(vuthreshold, 5, 0));
    host::con_write("  gain:");
    host::con_writeln(fmt_exp(gain, 23));
    host::con_write("midi threshold:");
    host::con_write(midi_threshold);
    host::con_writeln("");
    host::con_write("n notes:");
    host::con_write(npoles / 2);
    host::con_write("  npoles:");
    host::con_write(npoles);
    host::con_writeln("");
    host::con_write("file name :");
    host::con_writeln(host::shown(outfname));  // control bytes escaped, as in every message
    host::con_writeln("");
    host::con_writeln("Key     what it does");
    host::con_writeln("D    done with modify, go back to mirelath");
    host::con_writeln("R    reset time count to the point you entered the modify menu");
    host::con_writeln("K    do not reset time count to the point you entered the modify menu");
    host::con_writeln("");
    host::con_writeln("S    change sampling rate" + std::string(46, ' '));
    host::con_writeln("H    set highest note # in display");
    host::con_writeln("L    set lowese note # in display");
    host::con_writeln("T    change vu meter threshold");
    host::con_writeln("");
    host::con_writeln("G    change 'gain', ratio of velocity(0..127) to amplitude(0..1E2)");
    host::con_writeln("M    midi threshold. velocity must exceed this to be considered as a note");
    host::con_writeln("N    number of simultanious notes * 2  ( number of complex poles )");
    host::con_writeln("");
    host::con_writeln("F    change file name to store result to");
    host::con_writeln("W    write to present file name, then start a new file");
    host::con_writeln("");
    host::con_writeln("enter one of the keys indicated, or D for done");
    writeanalysisline("A    ");
}

void changesamplerate() {
    host::con_writeln("changing sample rate");
    // The card stays stopped while the operator types, so no block is counted at a rate that
    // is about to change.
    pause_capture();
    lchange(samplerate, 1000, 88000);
    resume_capture();
    rel_to_real = samplerate * rate_error * inv_2pi;
    tempochanged(mcount);
}

// Lets a message be read before the menu is drawn over it.
void waitforenter() {
    std::string enter;
    host::con_readln(enter);
}

// A name is taken only where its file can be written, so that the end of the run does not find
// out too late; a refused one leaves the name that stood.
void changefilename() {
    const std::string old = outfname;
    tchange(outfname);
    std::string why;
    if (outfname == old || midifileplace(outfname, why)) return;
    host::con_writeln("cannot write MIDI file \"" + host::shown(outfname) + "\": " + why + "; the file name stays \"" +
                      host::shown(old) + "\"");
    outfname = old;
    waitforenter();
}

// False when the file could not be written: the recording then goes on as it was.
bool writeandrestart(int32_t& entrylcount) {
    // Standard output ("-") carries one file, written at the end: a second one after it would
    // leave its reader with no file it could read.
    if (outfname == "-") {
        host::con_writeln(
            "standard output takes one MIDI file, written at the end; to write one now, name a file with F");
        return false;
    }
    if (!closeandwrite()) return false;
    restartcounts();
    entrylcount = 0;
    newmidifile();
    return true;
}

}  // namespace

void modify() {
    int32_t entrylcount = readlcount();
    // Off until "R": the time spent here shows as a gap in the recording.
    bool resetcount = false;
    const int graphmode = host::getgraphmode();
    host::restorecrtmode();
    bool done = false;
    do {
        drawmenu(entrylcount, resetcount);
        std::string line;
        if (!host::con_readln(line)) break;  // no more input: leave as "D" does
        switch (commandkey(line)) {
            case 'D':
                done = true;
                break;
            case 'R':
                resetcount = true;
                break;
            case 'K':
                resetcount = false;
                break;
            case 'S':
                changesamplerate();
                break;
            case 'H':
                ichange(highest_note_in_view, 0, 127, differs_from_lowest);
                break;
            case 'L':
                ichange(lowest_note_in_view, 0, 127, differs_from_highest);
                break;
            case 'T':
                rchange(vuthreshold, 0.0, 127.0);
                break;
            case 'G':
                rchange(gain, 0.000001, 1000000.0);
                break;
            case 'M':
                ichange(midi_threshold, 1, 126);
                break;
            case 'N':
                ichange(npoles, 2, 16);
                break;
            case 'F':
                changefilename();
                break;
            case 'A':
                toggleanalysis();
                break;
            case 'W':
                if (!writeandrestart(entrylcount)) waitforenter();  // the writer's message
                break;
            default:
                break;
        }
    } while (!done);
    host::setgraphmode(graphmode);
    setup_viewports(lowest_note_in_view, highest_note_in_view, vuthreshold, noteview_sy, noteview_oy, vumeterview,
                    noteview, spectrum_view, flatview, maxyvu, maxyv, maxxv);
    if (resetcount) setlcount(entrylcount);
}
