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

// Notes are known by their number alone. Two poles of one block may snap to the same note: the
// number is then one note, and its first entry in the list stands for it. The entry (1 .. n) of
// `notes` that stands for `midin`, or 0 when the number is not among them.
int16_t entryof(const tnotearray& notes, int16_t n, uint8_t midin) {
    for (int16_t i = 1; i <= n; ++i)
        if (notes[i].MIDIn == midin) return i;
    return 0;
}

bool jumped(const tnpairs& now, const tnpairs& before) {
    return std::abs(int(now.MIDIv) - int(before.MIDIv)) > cretrigger;
}

}  // namespace

// Every note-on is followed by exactly one note-off of its number, before the number's next
// note-on: a note struck again is ended first (its note-off among the block's note-offs, with
// the velocity it had), and a number gets one event of a kind per block however often it is in
// the lists.
void sendmidievents() {
    // The counts index arrays of maxnotes entries; never run past them.
    const int16_t nnow = std::clamp<int16_t>(nfreqs, 0, maxnotes);
    const int16_t nsounding = std::clamp<int16_t>(nlns, 0, maxnotes);

    for (int16_t i = 1; i <= nsounding; ++i) {
        tnpairs& sounding = last_notes_sent[i];
        const int16_t j = entryof(corrected_notes, nnow, sounding.MIDIn);
        sounding.mark = j == 0;
        if (entryof(last_notes_sent, int16_t(i - 1), sounding.MIDIn) != 0) continue;
        if (sounding.mark || jumped(corrected_notes[j], sounding)) outnoteoff(mcount, sounding);
    }

    for (int16_t i = 1; i <= nnow; ++i) {
        tnpairs& current = corrected_notes[i];
        const int16_t j = entryof(last_notes_sent, nsounding, current.MIDIn);
        current.mark = j == 0;
        if (entryof(corrected_notes, int16_t(i - 1), current.MIDIn) != 0) continue;
        if (current.mark || jumped(current, last_notes_sent[j])) outnoteon(mcount, current);
    }

    nlns = 0;
    for (int16_t i = 1; i <= nnow; ++i)
        if (entryof(corrected_notes, int16_t(i - 1), corrected_notes[i].MIDIn) == 0)
            last_notes_sent[++nlns] = corrected_notes[i];
}
