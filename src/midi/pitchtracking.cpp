#include "midi/pitchtracking.h"

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/notetracking.h"
#include "midi/outputs.h"
#include "midi/segment.h"

namespace {

tnpairs sounding = {};  // the note-on last sent, while its note sounds

void send(const tsegevent& e) {
    if (e.on) {
        sounding = tnpairs{};
        sounding.MIDIn = e.note;
        sounding.MIDIv = e.velocity;
        outnoteon(e.block, sounding);
        last_notes_sent[1] = sounding;
        nlns = 1;
    } else {
        // A note-off carries its note-on's velocity, as note tracking's do.
        tnpairs off = sounding;
        off.MIDIn = e.note;
        outnoteoff(e.block, off);
        nlns = 0;
    }
}

}  // namespace

void sendpitchevents() {
    tsegin in{false, 0.0, pitchest.level_db, pitchest.edge_db};
    if (nfreqs > 0) {
        in.voiced = true;
        in.pitch = corrected_notes[1].MIDIn + pitchcents / 100.0;
        pitch_segalt(pitchest, in);
    }
    in.novelty = pitchest.novelty;
    in.novelty_bins = pitchest.novelty_bins;
    in.novelty_hz = pitchest.novelty_hz;
    segment_block(mcount, in);
    for (int i = 0; i < nsegevents; ++i) send(segevents[i]);
}

void endpitchnotes(int32_t ltime) {
    segment_flush(ltime);
    for (int i = 0; i < nsegevents; ++i) send(segevents[i]);
    resetpitchtracking();
}

void resetpitchtracking() {
    segment_reset();
    pitch_novelty_reset();
    nlns = 0;
}
