// Shared set-up of the capture tests: a fresh machine, the settings the capture code reads, and
// the card with its driver when a test wants them.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/carddriver.h"
#include "capture/dmabuf.h"
#include "analysis/frame.h"
#include "capture/capture.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "platform/host/console.h"
#include "platform/pc/bus.h"
#include "platform/pc/card.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dma.h"
#include "platform/pc/heap.h"
#include "platform/pc/machine.h"
#include "platform/pc/mixer.h"
#include "platform/pc/pic.h"
#include "platform/pc/clock.h"
#include "platform/pc/resdriver.h"

namespace pc {
inline void PrintTo(const bus_event& e, std::ostream* os) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c %04X %02X", e.dir, e.port, e.value);
    *os << buf;
}
}  // namespace pc

namespace capture_test {

using ev = pc::bus_event;
inline ev in(uint16_t port, uint8_t v) { return ev{'i', port, v}; }
inline ev out(uint16_t port, uint8_t v) { return ev{'o', port, v}; }

inline void set_capture_defaults() {
    samplerate = 8000;
    nbytes = 2;
    npts = 4096;
    nbuf = 128;
    ndiv = 32;
    filteri = 4;
    bidx = static_cast<int16_t>(npts - nbuf);
    bidxr = bidx;
    lcount = 0;
    mcount = 0;
    clipped = false;
    pdma = pc::farptr{};
    pdmaxfer = pc::farptr{};
    pstate = pc::far<tstat>{};
    psavestate = pc::far<tstat>{};
    statlen = dmach = irqn = 0;
    irqofs = 0;
}

// A machine with the DMA controllers and, when asked, the card (fed silence) and its driver.
inline void power_on(bool card, uint16_t dma = 1, uint16_t irq = 10, uint16_t heap_base = pc::default_heap_base,
                     uint32_t heap_bytes = pc::default_heap_size) {
    pc::machine_reset(heap_base, heap_bytes);
    pc::mixer_reset();
    host::console_use_scripted("");
    set_capture_defaults();
    pc::dma_install();
    if (card) {
        pc::card_install(pc::card_options{dma, irq}, nullptr);
        pc::resdriver_install(dma, irq);
    }
}

// The start-up steps of the main program that come before start_capture and concern the card.
inline void discover_card() {
    getstate(statlen, pstate);
    getdmachan(dmach, irqn);
    ASSERT_TRUE(getirqofs(irqn, irqofs));
    ASSERT_TRUE(pc::getmem(psavestate, sizeof(tstat)));
    std::memcpy(psavestate.get(), pstate.get(), sizeof(tstat));
}

// Runs with an empty PATH in an empty directory, so the mixer utility is found nowhere and
// sendpas says so on the console instead of starting anything.
class NoMixerUtility {
  public:
    NoMixerUtility() {
        dir_ = std::filesystem::temp_directory_path() / ("mirelath-capture-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        setenv("PATH", "", 1);
    }
    ~NoMixerUtility() {
        std::filesystem::current_path(old_cwd_);
        setenv("PATH", old_path_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

  private:
    std::filesystem::path dir_, old_cwd_;
    std::string old_path_;
};

inline std::vector<ev> traced(void (*f)()) {
    pc::bus_trace_clear();
    pc::bus_trace(true);
    f();
    pc::bus_trace(false);
    return pc::bus_trace_log();
}

inline std::string describe(const std::vector<ev>& t) {
    std::string s;
    char buf[32];
    for (const auto& e : t) {
        std::snprintf(buf, sizeof buf, "%c %04X %02X\n", e.dir, e.port, e.value);
        s += buf;
    }
    return s;
}

}  // namespace capture_test
