#include "midi/pitchtracking.h"

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/notetracking.h"
#include "midi/outputs.h"
#include "midi/segment.h"

namespace {

// The file, its events at the blocks they belong to, and the live outputs, theirs at the blocks
// they are decided in: each with the note-on last sent, while its note sounds. A note-off
// carries its note-on's velocity, as note tracking's do.
struct tstream {
    void (*out)(bool on, int32_t ltime, const tnpairs& thenote);
    tnpairs sounding;
};
tstream file = {&outfilenote, {}};
tstream live = {&outlivenote, {}};

void send(tstream& s, const tsegevent& e) {
    tnpairs n = e.on ? tnpairs{} : s.sounding;
    n.MIDIn = e.note;
    if (e.on) {
        n.MIDIv = e.velocity;
        s.sounding = n;
    }
    s.out(e.on, e.block, n);
}

void sendall() {
    for (int i = 0; i < nsegfile; ++i) send(file, segfile[i]);
    // The display shows the notes as decided.
    for (int i = 0; i < nsegevents; ++i) {
        const tsegevent& e = segevents[i];
        if (e.on) {
            tnpairs n{};
            n.MIDIn = e.note;
            n.MIDIv = e.velocity;
            last_notes_sent[1] = n;
        }
        nlns = e.on ? 1 : 0;
    }
    for (int i = 0; i < nseglive; ++i) send(live, seglive[i]);
}

}  // namespace

void sendpitchevents() {
    // The frame's note list holds the estimate snapped, or nothing.
    const bool voiced = nfreqs > 0;
    // The segmentation counts its times in this block period.
    segment_period(1000.0 * nbuf * nbytes / (clockrate() * rate_error));
    segment_rate(clockrate() * rate_error);
    tpitch est = pitchest;
    segment_salience(est);
    // The remainder serves the live outputs' early calls alone: without one it is not worked out.
    if (midioutputcount() > 1) segment_remainder(est);
    segment_block(mcount, pitch_segnote(est, voiced, corrected_notes[1].MIDIn, pitchcents));
    sendall();
}

void endpitchnotes(int32_t ltime) {
    segment_flush(ltime);
    sendall();
    resetpitchtracking();
}

void resetpitchtracking() {
    segment_reset();
    nlns = 0;
}
