#include "midi/pitchtracking.h"

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/notetracking.h"
#include "midi/outputs.h"
#include "midi/segment.h"

namespace {

tnpairs sounding = {};  // the note-on last given the file, while its note sounds
tnpairs livesounding = {};  // and the live outputs

// The file's event at the block it belongs to. A note-off carries its note-on's velocity, as
// note tracking's do.
void send(const tsegevent& e) {
    if (e.on) {
        sounding = tnpairs{};
        sounding.MIDIn = e.note;
        sounding.MIDIv = e.velocity;
        outfilenote(true, e.block, sounding);
        last_notes_sent[1] = sounding;
        nlns = 1;
    } else {
        tnpairs off = sounding;
        off.MIDIn = e.note;
        outfilenote(false, e.block, off);
        nlns = 0;
    }
}

// The live outputs' event, at the block it is decided in.
void sendlive(const tsegevent& e) {
    if (e.on) {
        livesounding = tnpairs{};
        livesounding.MIDIn = e.note;
        livesounding.MIDIv = e.velocity;
        outlivenote(true, e.block, livesounding);
    } else {
        tnpairs off = livesounding;
        off.MIDIn = e.note;
        outlivenote(false, e.block, off);
    }
}

void sendall() {
    for (int i = 0; i < nsegevents; ++i) send(segevents[i]);
    for (int i = 0; i < nseglive; ++i) sendlive(seglive[i]);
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
    sendall();
}

void endpitchnotes(int32_t ltime) {
    segment_flush(ltime);
    sendall();
    resetpitchtracking();
}

void resetpitchtracking() {
    segment_reset();
    pitch_novelty_reset();
    nlns = 0;
}
