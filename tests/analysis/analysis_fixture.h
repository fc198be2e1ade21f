// Test set-up shared by the analysis tests: the default settings, a DMA ring in emulated
// memory, and a card that digitises test tones into it.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "analysis/frame.h"
#include "analysis/lpc.h"
#include "capture/capture.h"
#include "capture/dmabuf.h"
#include "display/screen.h"
#include "driver/mirelath.h"
#include "midi/middef.h"
#include "midi/notetracking.h"
#include "notes/notetable.h"
#include "platform/host/console.h"
#include "platform/pc/card.h"
#include "platform/pc/memory.h"
#include "support/lcg.h"

namespace analysis_test {

constexpr double pi = 3.141592653589793;
// The card's sample clock is programmed for nbytes x samplerate = 16000 Hz; its timer divides
// the 1193180 Hz master clock by 74, so it really runs at 16124.05 Hz.
constexpr double card_rate = pc::card_default_rate_hz;
constexpr uint32_t ring_segment = 0x3000;

inline uint32_t ring_bytes() { return static_cast<uint32_t>(nbytes) * static_cast<uint32_t>(npts); }

inline void set_window() {
    const int h = nbuf / 2;
    for (int i = 1; i <= nbuf; ++i) wind[i] = 1.0 + std::cos(2.0 * pi * (i - h) / nbuf);
}

inline void set_default_settings() {
    samplerate = 8000;
    rate_error = 1.0;
    inv_2pi = 1.0 / (2.0 * pi);
    rel_to_real = samplerate * rate_error * inv_2pi;
    nbytes = 2;
    npts = 4096;
    ndiv = 32;
    nbuf = 128;
    npoles = 4;
    gain = 0.001;
    midi_threshold = 30;
    flat = 1.0;
    nfreqs = 0;
    set_window();
}

// Points pdmaxfer at the block starting at sample `bidxr`, as the capture loop does.
inline void take_block(int bidxr) { pdmaxfer = pdma.plus(static_cast<uint32_t>((bidxr + 1) * nbytes - 1)); }

inline void put_byte(uint32_t ofs, uint8_t v) { pc::pokeb(pdma.lin() + ofs, v); }

// Fills the whole ring as the card does: one unsigned 8-bit sample per byte at the card's real
// rate, with a converter's noise of about one step (triangular, from a fixed seed).
struct partial {
    double freq;   // Hz
    double level;  // fraction of full scale
};
inline void fill_ring(std::initializer_list<partial> tone) {
    testsupport::lcg random(1);
    auto uniform = [&random]() { return static_cast<double>(random.next()) / 65536.0 - 0.5; };
    for (uint32_t k = 0; k < ring_bytes(); ++k) {
        double v = 128.0;
        for (const partial& p : tone) v += p.level * 127.0 * std::sin(2.0 * pi * p.freq * k / card_rate);
        v += uniform() + uniform();
        const long s = std::lround(v);
        put_byte(k, static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s)));
    }
}

inline bool has_note(int midin) {
    for (int i = 1; i <= nfreqs; ++i) {
        if (corrected_notes[i].MIDIn == midin) return true;
    }
    return false;
}

class Analysis : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::memory_reset();
        host::console_use_scripted("");
        host::console_output_clear();
        pdma = pc::farptr{0, static_cast<uint16_t>(ring_segment)};
        set_default_settings();
        lpc_init();
        middef_init();
        for (int i = 0; i <= maxnotes; ++i) {
            detected_notes[i] = tnpairs{};
            corrected_notes[i] = tnpairs{};
        }
    }
};

}  // namespace analysis_test
