#include "analysis/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/lpc.h"
#include "analysis/memcof.h"
#include "capture/capture.h"
#include "capture/dmabuf.h"
#include "capture/ringread.h"
#include "notes/notetable.h"
#include "platform/pc/memory.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double angle_tolerance = 1.0E-4;

// Copies the block at pdmaxfer into mbuf, windowed. The block is read within the DMA ring:
// a byte beyond the ring's end is the ring's first byte, the next one the card delivers.
void readblock() {
    uint8_t bytes[2 * mpbin];
    const int words = std::clamp<int>(nbuf, 0, mpbin);
    ring_read((pdmaxfer.lin() - pdma.lin()) & (pc::memory_size - 1), nbytes == 2 ? 2 * words : words, bytes);
    if (nbytes == 2) {
        // Two unsigned 8-bit card samples per word: silence is 0x8080.
        for (int i = 1; i <= words; ++i) {
            const int lo = bytes[2 * i - 2];
            const int hi = bytes[2 * i - 1];
            mbuf[i] = static_cast<double>(((hi << 8) | lo) - 0x8080) * wind[i];
        }
    } else {
        for (int i = 1; i <= words; ++i) mbuf[i] = static_cast<double>(bytes[i - 1] - 128) * wind[i];
    }
}

uint8_t velocity(double notev) {
    if (notev > 127.0) return 127;
    if (notev > 0.0) return static_cast<uint8_t>(notev);  // toward zero
    return 0;                                             // also a strength that is not a number
}

}  // namespace

int16_t getrealmidifreqs() {
    nfreqs = 0;
    int16_t pauses = 0;
    readblock();
    if (!memcofc(mbuf, nbuf, npoles, pm, cof, tm1, tm2, tmm)) return pauses;

    if (npoles == 2) {
        const double c1 = cof[1];
        const double c2 = cof[2];
        const double s = std::sqrt(std::fabs(c1 * c1 + 4.0 * c2));
        nfreqs = 1;
        if (c1 == 0.0) {
            rfreq[1] = pi / 2.0;
        } else if (c1 > 0.0) {
            rfreq[1] = std::atan(s / c1);
        } else {
            rfreq[1] = pi - std::atan(s / std::fabs(c1));
        }
    } else {
        if (!groots(cof, npoles, roots, &pauses)) return pauses;
        for (int i = 1; i <= npoles; ++i) {
            const double tf = std::fabs(roots[i].i);
            // Real poles, positive or negative, carry no frequency; polishing can leave a
            // negative one a hair below pi.
            if (angle_tolerance < tf && tf < pi - angle_tolerance) {
                int k = nfreqs;
                while (k >= 1 && !(std::fabs(tf - rfreq[k]) <= angle_tolerance)) --k;
                if (k == 0) {
                    nfreqs = static_cast<int16_t>(nfreqs + 1);
                    rfreq[nfreqs] = tf;
                }
            }
        }
    }

    const int ndet = nfreqs;
    for (int i = 1; i <= ndet; ++i) {
        corrected_notes[i].nfreq = rfreq[i] * rel_to_real;
        const double notev = evlmem(rfreq[i] * inv_2pi, cof, npoles, pm) * gain;
        corrected_notes[i].MIDIv = velocity(notev);
    }

    nfreqs = 0;
    for (int i = 1; i <= ndet; ++i) {
        if (corrected_notes[i].MIDIv > midi_threshold) {
            nfreqs = static_cast<int16_t>(nfreqs + 1);
            detected_notes[nfreqs] = corrected_notes[i];
        }
    }

    // Notes below the table have no note number or tempered frequency of their own, and note
    // numbers above 127 are not MIDI notes: neither is handed on, and neither moves the tuning
    // indicator, which follows the notes that are heard and shown.
    const int nkept = nfreqs;
    nfreqs = 0;
    for (int i = 1; i <= nkept; ++i) {
        correctnote(detected_notes[i], corrected_notes[i]);
        if (std::strcmp(detected_notes[i].nname, "LOW") == 0) continue;
        if (detected_notes[i].MIDIn > 127) continue;
        flat = (detected_notes[i].nfreq / corrected_notes[i].nfreq + flat) * 0.5;
        nfreqs = static_cast<int16_t>(nfreqs + 1);
        if (nfreqs != i) {
            detected_notes[nfreqs] = detected_notes[i];
            corrected_notes[nfreqs] = corrected_notes[i];
        }
    }
    return pauses;
}
