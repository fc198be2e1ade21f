// Shared by the menu and prompt tests: a fresh machine with the defaults, a scripted console,
// the screens the menus are expected to write (built from their texts, not from the menus), and
// the emulated card running with its resident driver for the live menu.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/carddriver.h"
#include "analysis/frame.h"
#include "capture/capture.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "driver/settings.h"
#include "platform/host/console.h"
#include "platform/host/framebuffer.h"
#include "platform/host/graph.h"
#include "platform/pc/card.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dma.h"
#include "platform/pc/heap.h"
#include "platform/pc/machine.h"
#include "platform/pc/resdriver.h"
#include "support/tempdir.h"

namespace menutest {

// The start-up menu's screen for the given values (the texts after the clear-screen mark).
struct startvalues {
    std::string rate = "8000";
    std::string rate_error = " 1.00000000000000E+0000";
    std::string cutoff = "8900";
    std::string nbuf = "128";
    std::string ndiv = "32";
    std::string analysis = "poles";
};

inline std::string startscreen(const startvalues& v = {}) {
    return "\f"
           "sample rate:" +
           v.rate + "  rate_error:" + v.rate_error +
           "\n"
           "anti aliasing filter cut off frequency:" +
           v.cutoff +
           "\n"
           "\n"
           "transform size" +
           v.nbuf +
           "\n"
           "divisions of buffer " +
           v.ndiv +
           "\n"
           "\n"
           " character    action \n"
           " S            change sample rate. Affects speed \n"
           " E            ratio between sample rate and true rate. Corrects flat/sharp\n"
           " N            number of divisions of the dma buffer. Affects speed\n"
           " F            change anti aliasing filter setting\n"
           "\n"
           "enter letter of item to change, D when done\n"
           "\n"
           " A            analysis: poles, or pitch for one instrument or voice. now " +
           v.analysis + "\n";
}

// The live menu's screen for the given values.
struct livevalues {
    std::string time = "0";
    std::string entry = "0";
    std::string reset = "FALSE";
    std::string hi = "C9", lo = "D3";
    std::string hifreq = "   8371.20", lofreq = "    146.80";  // from the note table's lowest octave
    std::string vu = "   15";
    std::string gain = " 1.00000000000000E-0003";
    std::string midi = "30";
    std::string nnotes = "2", npoles = "4";
    std::string file = "test.mid";
    std::string analysis = "poles";
};

inline std::string livescreen(const livevalues& v = {}) {
    return "\f"
           "time:" +
           v.time + "  t at entry:" + v.entry + " reset:" + v.reset +
           "\n"
           "\n"
           "hi: " +
           v.hi + "    lo:" + v.lo + "\n" + v.hifreq + "    " + v.lofreq +
           "\n"
           "vu threshold:" +
           v.vu + "  gain:" + v.gain +
           "\n"
           "midi threshold:" +
           v.midi +
           "\n"
           "n notes:" +
           v.nnotes + "  npoles:" + v.npoles +
           "\n"
           "file name :" +
           v.file +
           "\n"
           "\n"
           "Key     what it does\n"
           "D    done with modify, go back to mirelath\n"
           "R    reset time count to the point you entered the modify menu\n"
           "K    do not reset time count to the point you entered the modify menu\n"
           "\n"
           "S    change sampling rate                                              \n"
           "H    set highest note # in display\n"
           "L    set lowese note # in display\n"
           "T    change vu meter threshold\n"
           "\n"
           "G    change 'gain', ratio of velocity(0..127) to amplitude(0..1E2)\n"
           "M    midi threshold. velocity must exceed this to be considered as a note\n"
           "N    number of simultanious notes * 2  ( number of complex poles )\n"
           "\n"
           "F    change file name to store result to\n"
           "W    write to present file name, then start a new file\n"
           "\n"
           "enter one of the keys indicated, or D for done\n"
           "A    analysis: poles, or pitch for one instrument or voice. now " +
           v.analysis + "\n";
}

// The pieces of `text` between the clear-screen marks (the screens drawn, in order).
inline std::vector<std::string> screens(const std::string& text) {
    std::vector<std::string> out;
    size_t at = text.find('\f');
    while (at != std::string::npos) {
        const size_t next = text.find('\f', at + 1);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return out;
}

// The number after "time:" on each live-menu screen of `text`.
inline std::vector<long> times_shown(const std::string& text) {
    std::vector<long> out;
    for (const std::string& s : screens(text))
        if (s.rfind("\ftime:", 0) == 0) out.push_back(std::strtol(s.c_str() + 6, nullptr, 10));
    return out;
}

// A fresh machine and the defaults, with a mixer utility that does nothing, in a fresh folder.
class Menus : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::machine_reset();
        host::console_use_scripted("");
        setenv("PATH", dir.path().c_str(), 1);
        testsupport::scoped_tempdir::write_script(dir.path() / "pas.exe", "exit 0");
        set_defaults();
        host::console_output_clear();
    }
    void TearDown() override {
        host::console_set_idle_hook(nullptr);
        host::graphics_shutdown();
    }
    // Graphics started headless from the build folder's driver file.
    static void startgraphics() {
        host::graphics_configure(host::display_kind::none, "");
        int driver = host::Detect, mode = 0;
        host::initgraph(driver, mode, MIRELATH_BUILD_DIR);
        ASSERT_EQ(host::graphresult(), host::grOk);
    }
    static void run(void (*menu)(), const std::string& keys) {
        host::console_use_scripted(keys);
        menu();
    }
    static std::string out() { return host::console_output(); }

    testsupport::scoped_tempdir dir{"menus"};
};

// As Menus, with the card captured from as at start-up: resident driver, interrupt hooked,
// blocks counted by the interrupt handler. Every instruction boundary is worth about one block.
class LiveMenu : public Menus {
  protected:
    void SetUp() override {
        Menus::SetUp();
        pc::dma_install();
        pc::card_install(pc::card_options{}, nullptr);
        pc::resdriver_install(1, 10);
        getstate(statlen, pstate);
        getdmachan(dmach, irqn);
        ASSERT_NE(statlen, 0);
        ASSERT_TRUE(getirqofs(irqn, irqofs));
        ASSERT_TRUE(pc::getmem(psavestate, sizeof(tstat)));
        *psavestate = *pstate;
        start_capture();
        pc::clock_configure(pc::pacing::virtual_time, 20'000'000);
    }
    void TearDown() override {
        stopall();
        pc::card_remove();
        Menus::TearDown();
    }
    static int32_t blocks() {
        pc::cli();
        const int32_t v = lcount;
        pc::sti();
        return v;
    }
};

}  // namespace menutest
