#include "driver/mirelath.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/frame.h"
#include "analysis/lpc.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "capture/carddriver.h"
#include "capture/cardregs.h"
#include "display/menus.h"
#include "display/screen.h"
#include "driver/settings.h"
#include "midi/middef.h"
#include "midi/mpuout.h"
#include "midi/notetracking.h"
#include "midi/outputs.h"
#include "midi/pitchtracking.h"
#include "midi/tempo.h"
#include "notes/notetable.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/figures.h"
#include "platform/host/graph.h"
#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/heap.h"

bool quit = false;
char ch = 0;

namespace {

int grDriver = 0;
int grMode = 0;
int ErrCode = 0;

void start_graphics() {
    std::string dst, nst, est;
    std::string path = host::dos_fsearch("EGAVGA.BGI", host::dos_getenv("PATH"));
    path = host::dos_fexpand(path);
    host::dos_fsplit(path, dst, nst, est);
    grDriver = host::Detect;
    host::initgraph(grDriver, grMode, dst);
    ErrCode = host::graphresult();
    if (ErrCode != host::grOk) host::con_writeln("Graphics error:" + host::grapherrormsg(ErrCode));
}

// The notes sounding under one analysis end when the other takes over.
void changeanalysis(tanalysis from) {
    if (from == analysis_pitch) {
        endpitchnotes(mcount);
        return;
    }
    for (int16_t i = 1; i <= nlns; ++i) outnoteoff(mcount, last_notes_sent[i]);
    nlns = 0;
    resetpitchanalysis();
    resetpitchtracking();
}

// The root finder leaves telling the operator to whoever runs the analysis.
void analyse() {
    for (int16_t n = getrealmidifreqs(); n > 0; --n) host::con_writeln("pause in routine LAGUER - too many iterations");
}

}  // namespace

void capture_pass() {
    const uint8_t v = pc::inb(aleftvu);
    avgvu = 0.5 * avgvu + std::abs(static_cast<int>(v) - 128);

    snapcount();
    // Every block the card completed, the menu's too: a "W" restarts the file's counter and "R"
    // sets it back, the count of blocks goes on.
    host::figures.blocks_counted = blocks_completed();

    livedraw();

    if (takeblock()) {
        ++host::figures.blocks_taken;
        if (clipped) drawclipmark();
        if (analysis == analysis_pitch) {
            // Every block: a quiet one is analysed too, so a note's end is seen where it fades;
            // the analysis' own gate keeps silence from being a note.
            ++host::figures.blocks_analysed;
            getpitchnotes();
            sendpitchevents();
        } else {
            if (avgvu > host::figures.peak_level) host::figures.peak_level = avgvu;
            if (avgvu > vuthreshold) {
                ++host::figures.blocks_analysed;
                if (const double rate = clockrate(); rate > 0) host::figures.poles_seconds += nbytes * nbuf / rate;
                analyse();
            } else {
                nfreqs = 0;
            }
            const int32_t before = midi_noteons_written();
            sendmidievents();
            host::figures.poles_noteons += midi_noteons_written() - before;
        }
        host::figures.noteons = midi_noteons_written();
        drawnotes();
    }

    if (host::con_keypressed()) {
        ch = host::con_readkey();
        if (ch == 27) quit = true;
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (up == 'Q') {
            quit = true;
        } else if (up == 'M') {
            const tanalysis before = analysis;
            modify();
            if (analysis != before) changeanalysis(before);
        }
    }
}

void set_board_not_there() {
    host::con_writeln("Pro Audio Spectrum Board not responding");
    host::con_writeln("Mirelath requires the dma / interrupt scheme of PAS16 to function");
    host::con_writeln("future versions may accept other inputs. Please stay tuned!");
    host::con_writeln("this message stays till you hit <enter>");
    // A missing card is a failure: the texts stay as they are, the status says so.
    pc::halt(1);
}

void mirelath_main() {
    host::figures = host::run_figures{};
    forgetwritten();

    lpc_init();
    middef_init();

    getstate(statlen, pstate);
    getdmachan(dmach, irqn);
    if (dmach == 0 || statlen == 0) set_board_not_there();

    if (!getirqofs(irqn, irqofs)) pc::halt(1);

    start_graphics();
    host::cleardevice();

    if (!pc::getmem(psavestate, sizeof(tstat))) pc::runerror(203);
    std::memcpy(psavestate.get(), pstate.get(), sizeof(tstat));

    set_defaults();
    if (host::dos_paramcount() > 0) change_defaults();

    start_capture();

    pixx = 1;
    nfreqs = 0;
    nlns = 0;
    setup_viewports(lowest_note_in_view, highest_note_in_view, vuthreshold, noteview_sy, noteview_oy, vumeterview,
                    noteview, spectrum_view, flatview, maxyvu, maxyv, maxxv);
    // Settings from outside: the file's tempo, and a live MIDI port beside the file.
    readtemposetting();
    startmpuoutput();
    newmidifile();

    quit = false;
    do {
        capture_pass();
    } while (!quit && !stop);

    stopall();
    host::figures.ran_out = stop;
    host::figures.file = outfname;
    host::figures.level_gate = vuthreshold;
    host::figures.analysis = analysisname(analysis);
    host::figures.event_bytes = midi_peak_stream_bytes();
    if (keepwrittenfile(host::figures.noteons)) {
        host::figures.wrote = true;
        return;
    }
    const bool wrote = closeandwrite();
    host::figures.event_bytes = midi_peak_stream_bytes();
    host::figures.noteons = midi_stream_noteons();
    // A recording that cannot be written is a failure, reported by the writer; the take itself
    // is not lost.
    if (!wrote) {
        rescuemidifile(host::figures.rescued);
        pc::halt(1);
    }
    host::figures.wrote = true;
    // Written, but not all that was played.
    if (stop) pc::halt(3);
}
