#include "analysis/pitchframe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/frame.h"
#include "analysis/kernels.h"
#include "analysis/pitchnote.h"
#include "capture/capture.h"
#include "capture/ringread.h"

tanalysis analysis = analysis_poles;
tpitch pitchest = {};
double pitchcents = 0.0;
tpitchstatus pitchstatus = pitch_ok;

namespace {

int16_t window[cpitch_maxwindow];

// The `n` bytes of the ring that end where the block at bidxr ends, oldest first, as signed
// samples. The ring wraps: the byte before its first is its last.
void readwindow(int n) {
    static uint8_t bytes[cpitch_maxwindow];
    const int32_t ring = static_cast<int32_t>(ring_bytes());
    int32_t pos = (int32_t{bidxr} + int32_t{nbuf}) * int32_t{nbytes} - n;
    pos %= ring;
    if (pos < 0) pos += ring;
    ring_read(static_cast<uint32_t>(pos), n, bytes);
    kernels().signedrun(bytes, window, n);
}

}  // namespace

void resetpitchanalysis() { pitch_novelty_reset(); }

const char* analysisname(tanalysis a) { return a == analysis_pitch ? "pitch" : "poles"; }

void getpitchnotes() {
    nfreqs = 0;
    // Every byte is one card sample: the clock runs at nbytes x samplerate, and the rate
    // correction scales it as it scales the designed analysis' frequencies.
    const double rate = clockrate() * rate_error;
    const int block = int{nbuf} * int{nbytes};
    const int ring = int{npts} * int{nbytes};
    // The novelty spectrum reads a longer window than the periods need, where the ring has it.
    const int need = std::max<int>(pitch_window_needed(rate), cpitch_spectrum);
    // Whole blocks, and never the one the card is filling now.
    int n = block > 0 ? (need + block - 1) / block * block : 0;
    n = std::min({n, ring - block, cpitch_maxwindow});
    if (n <= 0 || block <= 0) {
        pitchstatus = pitch_badwindow;
        pitchest = tpitch{};
        return;
    }
    readwindow(n);
    pitchstatus = pitch_estimate(window, n, block, rate, pitchest);
    if (pitchstatus != pitch_ok) return;

    tnpairs d, c;
    double cents = 0.0;
    if (!pitch_snap(pitchest, d, c, cents)) return;
    d.MIDIv = pitch_velocity(pitchest.level_db);
    c.MIDIv = d.MIDIv;
    nfreqs = 1;
    detected_notes[1] = d;
    corrected_notes[1] = c;
    pitchcents = cents;
    flat = std::pow(2.0, cents / 1200.0);
}
