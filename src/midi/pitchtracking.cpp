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
    // The frame's note list holds the estimate snapped, or nothing.
    const bool voiced = nfreqs > 0;
    // The segmentation counts its times in this block period.
    segment_period(1000.0 * nbuf * nbytes / (clockrate() * rate_error));
    tpitch est = pitchest;
    segment_salience(est);
    segment_block(mcount, pitch_segnote(est, voiced, corrected_notes[1].MIDIn, pitchcents));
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
