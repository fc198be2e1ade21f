#include "midi/notetracking.h"

#include <algorithm>
#include <cstdlib>

#include "analysis/frame.h"
#include "capture/capture.h"
#include "midi/outputs.h"

tnotearray last_notes_sent = {};
int16_t nlns = 0;

namespace {
// A note that goes on sounding is struck again when its velocity jumps by more than this.
constexpr int cretrigger = 20;
}  // namespace

void sendmidievents() {
    // The counts index arrays of maxnotes entries; never run past them.
    const int16_t nnow = std::clamp<int16_t>(nfreqs, 0, maxnotes);
    const int16_t nsounding = std::clamp<int16_t>(nlns, 0, maxnotes);

    for (int16_t i = 1; i <= nsounding; ++i) {
        tnpairs& sounding = last_notes_sent[i];
        sounding.mark = true;
        for (int16_t j = 1; j <= nnow; ++j)
            if (sounding.MIDIn == corrected_notes[j].MIDIn) sounding.mark = false;
        if (sounding.mark) outnoteoff(mcount, sounding);
    }

    for (int16_t i = 1; i <= nnow; ++i) {
        tnpairs& current = corrected_notes[i];
        current.mark = true;
        for (int16_t j = 1; j <= nsounding; ++j) {
            if (last_notes_sent[j].MIDIn != current.MIDIn) continue;
            current.mark = false;
            if (std::abs(int(current.MIDIv) - int(last_notes_sent[j].MIDIv)) > cretrigger)
                outnoteon(mcount, current);
        }
        if (current.mark) outnoteon(mcount, current);
    }

    for (int16_t i = 1; i <= nnow; ++i) last_notes_sent[i] = corrected_notes[i];
    nlns = nnow;
}
