/*
 * Builds three-byte channel events from notes and passes each, in list order, to the procedures in
 * a fixed table. Slot 0 holds the in-memory file from the start, and adding or removing touches
 * only later slots, so an index range is enough to separate the file from the live outputs.
 */
#include "midi/outputs.h"

#include "midi/middef.h"

namespace {

constexpr uint8_t cnoteon = 0x90;
constexpr uint8_t cnoteoff = 0x80;
constexpr uint8_t ccontrolchange = 0xB0;
constexpr uint8_t callnotesoffctl = 0x7B;

// The in-memory file as an entry: the notes go back to its own writers, which add the delta
// times and count the note-ons. Its closing all-notes-off is its writer's, at the write.
void filechannelevent(int32_t ltime, uint8_t status, uint8_t data1, uint8_t data2) {
    tnpairs note = {};
    note.MIDIn = data1;
    note.MIDIv = data2;
    // The whole status byte is compared, so the 0xB0 from outalloff() matches neither branch and
    // is dropped here.
    if (status == cnoteon) {
        setnoteon(ltime, note);
    } else if (status == cnoteoff) {
        setnoteoff(ltime, note);
    }
}

tmidioutput outputs[cmaxoutputs] = {{"file", &filechannelevent}};
int noutputs = 1;

// The range is half open and cut at noutputs: with two entries, 0 to 1 reaches the file alone, and
// from 1 reaches outputs[1] alone.
void send(int32_t ltime, uint8_t status, uint8_t data1, uint8_t data2, int from = 0, int to = cmaxoutputs) {
    for (int i = from; i < noutputs && i < to; ++i) outputs[i].channelevent(ltime, status, data1, data2);
}

}  // namespace

bool addmidioutput(const tmidioutput& out) {
    if (out.channelevent == nullptr || noutputs == cmaxoutputs) return false;
    // The procedure identifies an entry, not its name; being unique, it lets removal stop at the
    // first match.
    for (int i = 0; i < noutputs; ++i)
        if (outputs[i].channelevent == out.channelevent) return false;
    outputs[noutputs++] = out;
    return true;
}

void removemidioutput(tchannelproc channelevent) {
    for (int i = 1; i < noutputs; ++i) {
        if (outputs[i].channelevent != channelevent) continue;
        // Shifting keeps the later entries in order; the stale last copy lies past noutputs and is
        // not called.
        for (int j = i; j + 1 < noutputs; ++j) outputs[j] = outputs[j + 1];
        --noutputs;
        return;
    }
}

int midioutputcount() { return noutputs; }

void outnoteon(int32_t ltime, const tnpairs& thenote) { send(ltime, cnoteon, thenote.MIDIn, thenote.MIDIv); }

void outnoteoff(int32_t ltime, const tnpairs& thenote) { send(ltime, cnoteoff, thenote.MIDIn, thenote.MIDIv); }

void outalloff(int32_t ltime) { send(ltime, ccontrolchange, callnotesoffctl, 0x00); }

void outfilenote(bool on, int32_t ltime, const tnpairs& thenote) {
    send(ltime, on ? cnoteon : cnoteoff, thenote.MIDIn, thenote.MIDIv, 0, 1);
}

void outlivenote(bool on, int32_t ltime, const tnpairs& thenote) {
    // With the file alone in the list, this range is empty and nothing is sent.
    send(ltime, on ? cnoteon : cnoteoff, thenote.MIDIn, thenote.MIDIv, 1);
}
