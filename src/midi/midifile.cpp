#include <cstddef>
#include <cstring>
#include <string>

#include "midi/eventchain.h"
#include "midi/events.h"
#include "midi/middef.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/shown.h"

namespace {

typedef char tname[4];

const tname cchunkH = {'M', 'T', 'h', 'd'};
const tname cchunkT = {'M', 'T', 'r', 'k'};

struct theader {
    tname fhid;
    t4by fsize;
    uint8_t ftypeh, ftypel;
    uint8_t ftracksh, ftracksl;
    uint8_t fticksh, fticksl;
};
static_assert(sizeof(theader) == 14, "the header chunk is 14 bytes");

struct ttrack {
    tname fhid;
    t4by fsize;
};
static_assert(sizeof(ttrack) == 8, "a track head is 8 bytes");

void storebigendian(pc::farptr at, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) *at.plus(i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Appends a track head with an empty length field and notes where the track's length and its
// first event go.
void starttrack() {
    const ttrack head = {{cchunkT[0], cchunkT[1], cchunkT[2], cchunkT[3]}, {0, 0, 0, 0}};
    const pc::farptr at = fop;
    fopinc(&head, sizeof head);
    psize = at.plus(offsetof(ttrack, fsize));
    pstarttrack = fop;
}

// A chunk of the stream into the file. The second track's length field lies in the stream
// (in one chunk: a piece is never split) and stays empty there; the file gets `tracklength`.
int writechunk(host::dosfile& f, const foptable& chunk, const uint8_t (&tracklength)[4]) {
    const uint8_t* p = chunk.fopent.get();
    const uint8_t* field = psize.get();
    if (field < p || field >= p + chunk.fopsize) return host::dos_blockwrite_all(f, p, chunk.fopsize);
    const uint32_t before = static_cast<uint32_t>(field - p);
    int rc = host::dos_blockwrite_all(f, p, before);
    if (rc == 0) rc = host::dos_blockwrite_all(f, tracklength, sizeof tracklength);
    if (rc == 0)
        rc = host::dos_blockwrite_all(f, field + sizeof tracklength, chunk.fopsize - before - sizeof tracklength);
    return rc;
}

bool writefailed(const std::string& fname, int code) {
    host::con_writeln("cannot write MIDI file \"" + host::shown(fname) + "\": " + host::dos_errortext(code) +
                      " (error " + std::to_string(code) + ")");
    return false;
}

}  // namespace

void startmidifile(const int32_t& ltime, int32_t msperq, uint16_t tpq, const std::string& trname) {
    // Callers start a stream only when none is held (before capture, after a write that
    // succeeded). One still recorded here may lie in a heap that has been set up afresh since
    // (a fresh machine), so it is forgotten rather than freed.
    const int32_t t = ltime;
    events_newstream(t);
    startstream();

    // The header and the first track are small enough to share the first chunk with the start
    // of the second, so the first track's length can be filled in right away: its head and its
    // events lie in one block.
    const theader h = {{cchunkH[0], cchunkH[1], cchunkH[2], cchunkH[3]},
                       {0, 0, 0, 6},
                       0,
                       1,
                       0,
                       2,
                       static_cast<uint8_t>(tpq >> 8),
                       static_cast<uint8_t>(tpq & 0xFF)};
    fopinc(&h, sizeof h);

    starttrack();
    metatimesig(t);
    metatempo(t, msperq);
    metatext(t, copyright, std::string(ccredit));
    endoftrack(t);
    storebigendian(psize, deltapoint(pstarttrack, fop));

    starttrack();
    metamusel(t);
    metatext(t, track, trname);
}

namespace {
int32_t peakbytes = 0;  // the longest stream written, for the run's summary
}  // namespace

int32_t midi_peak_stream_bytes() {
    const int32_t now = midi_stream_bytes();
    return now > peakbytes ? now : peakbytes;
}

bool midifileplace(const std::string& fname, std::string& why) {
    const int rc = host::dos_cancreate(fname);
    if (rc == 0) return true;
    why = host::dos_errortext(rc) + " (error " + std::to_string(rc) + ")";
    return false;
}

bool writemidifile(const std::string& fname, int32_t ltime) {
    if (!streamexists()) {
        host::con_writeln("cannot write MIDI file \"" + host::shown(fname) + "\": nothing recorded");
        return false;
    }
    uint8_t closing[cmaxclosing];
    const int nclosing = closingevents(ltime, closing);
    int32_t total;
    fopmeasure(total);
    total += nclosing;
    if (total > peakbytes) peakbytes = total;
    uint8_t tracklength[4];
    const uint32_t length = static_cast<uint32_t>(total - deltapoint(pfstart, pstarttrack));
    for (int i = 0; i < 4; ++i) tracklength[i] = static_cast<uint8_t>(length >> (24 - 8 * i));

    // Written beside the target and put in its place only when every byte is on disk, so a
    // failed write leaves an earlier file of that name as it was.
    host::dosreplacement f;
    int rc = host::dos_rewrite_beside(f, fname);
    if (rc != 0) return writefailed(fname, rc);
    for (pfoptable p = foptablestart; !p.null() && rc == 0; p = p->next) rc = writechunk(f.file, *p, tracklength);
    if (rc == 0) rc = host::dos_blockwrite_all(f.file, closing, static_cast<uint32_t>(nclosing));
    if (rc == 0) rc = host::dos_commit(f);
    if (rc != 0) {
        host::dos_discard(f);
        return writefailed(fname, rc);
    }
    // Only now is the recording safe on disk; until then a failed write must leave it in memory
    // so that it can be written again under another name.
    releasestream();
    return true;
}
