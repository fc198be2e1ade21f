#include "midi/events.h"

#include <algorithm>
#include <cstring>

#include "midi/eventchain.h"
#include "midi/middef.h"
#include "midi/tempo.h"

int32_t miditime = 0;

namespace {

constexpr uint8_t cnon = 144;
constexpr uint8_t cnoff = 128;
constexpr uint8_t ccontrol = 0xB0;
constexpr uint8_t callnotesoff = 0x7B;
constexpr uint8_t cmeta = 0xFF;
constexpr int cmaxtext = 127;

struct tnoteevent {
    uint8_t evno;
    uint8_t pitch;
    uint8_t volume;
};

const uint8_t calloff[3] = {ccontrol, callnotesoff, 0x00};
const uint8_t cendoftrack[3] = {cmeta, 0x2F, 0x00};

int32_t noteons = 0;
int32_t streamnoteons = 0;  // those of the stream being recorded

int32_t clampdelta(int64_t d) { return static_cast<int32_t>(std::clamp<int64_t>(d, 0, cmaxdelta)); }

// One event: its delta time, then its pieces. When memory runs out half way, whatever of the
// event is already in the stream is withdrawn: a delta time with no event after it would make
// the file unreadable. `miditime` follows the time the file actually has for the event, so that
// a clamped delta time does not shift the events after it.
bool appendevent(int32_t ltime, const uint8_t* head, uint16_t nhead, const uint8_t* body = nullptr,
                 uint16_t nbody = 0) {
    if (stop || !streamexists()) return false;
    const tstreammark before = streammark();
    const int32_t d = sendtimecode(ltime);
    fopinc(head, nhead);
    fopinc(body, nbody);
    if (stop) {
        withdrawto(before);
        return false;
    }
    miditime += d;
    return true;
}

bool noteevent(int32_t ltime, uint8_t evno, const tnpairs& thenote) {
    if (stop) return false;
    const tnoteevent e = {evno, thenote.MIDIn, thenote.MIDIv};
    return appendevent(ltime, &e.evno, sizeof e);
}

}  // namespace

static_assert(sizeof(tnoteevent) == 3, "a channel event is three bytes");

void makedelta(int32_t dtime, t4by& deltcode, int16_t& ndbytes) {
    uint32_t v = static_cast<uint32_t>(std::clamp<int32_t>(dtime, 0, cmaxdelta));
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 4);
    std::memset(deltcode, 0, sizeof deltcode);
    for (int i = 0; i < n; ++i) deltcode[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0x00));
    ndbytes = static_cast<int16_t>(n);
}

int32_t sendtimecode(int32_t ltime) {
    const int32_t d = clampdelta(static_cast<int64_t>(ltime) - miditime);
    t4by deltcode;
    int16_t ndbytes;
    makedelta(d, deltcode, ndbytes);
    fopinc(deltcode, static_cast<uint16_t>(ndbytes));
    return d;
}

void setnoteon(int32_t ltime, const tnpairs& thenote) {
    if (noteevent(ltime, cnon, thenote)) {
        ++noteons;
        ++streamnoteons;
    }
}

void setnoteoff(int32_t ltime, const tnpairs& thenote) { noteevent(ltime, cnoff, thenote); }

void endoftrack(int32_t ltime) { appendevent(ltime, cendoftrack, sizeof cendoftrack); }

void metatimesig(int32_t ltime) {
    const uint8_t head[3] = {cmeta, 0x58, 0x04};
    const uint8_t body[4] = {0x04, 0x02, 0x18, 0x08};
    appendevent(ltime, head, sizeof head, body, sizeof body);
}

namespace {

int32_t streamtempo = cfixedtempo;  // the tempo in force at the stream's end

void tempoevent(int32_t ltime, int32_t usperq) {
    const uint8_t head[3] = {cmeta, 0x51, 0x03};
    const uint8_t body[3] = {static_cast<uint8_t>(usperq >> 16), static_cast<uint8_t>(usperq >> 8),
                             static_cast<uint8_t>(usperq)};
    if (appendevent(ltime, head, sizeof head, body, sizeof body)) streamtempo = usperq;
}

}  // namespace

void metatempo(int32_t ltime, int32_t msperq) {
    // The file's tempo is 500000 microseconds per quarter note unless it is to follow the
    // block period; `msperq` does not enter the event.
    (void)msperq;
    tempoevent(ltime, filetempo());
}

void settempo(int32_t ltime, int32_t usperq) {
    if (usperq != streamtempo) tempoevent(ltime, usperq);
}

void tempochanged(int32_t ltime) {
    if (tempoblock) settempo(ltime, blocktempo());
}

void metatext(int32_t ltime, texttype whatis, const std::string& trname) {
    const std::string locstr = trname.substr(0, cmaxtext);
    const uint8_t slen = static_cast<uint8_t>(locstr.size());
    const uint8_t head[3] = {cmeta, static_cast<uint8_t>(static_cast<int>(whatis) + 1), slen};
    appendevent(ltime, head, sizeof head, reinterpret_cast<const uint8_t*>(locstr.data()), slen);
}

void metamusel(int32_t ltime) {
    const uint8_t port[4] = {cmeta, 0x21, 0x01, 0x01};
    appendevent(ltime, port, sizeof port);
}

void events_newstream(int32_t ltime) {
    miditime = ltime;
    streamnoteons = 0;
    streamtempo = cfixedtempo;
}

int closingevents(int32_t ltime, uint8_t (&closing)[cmaxclosing]) {
    t4by deltcode;
    int16_t ndbytes;
    makedelta(clampdelta(static_cast<int64_t>(ltime) - miditime), deltcode, ndbytes);
    int n = 0;
    for (int i = 0; i < ndbytes; ++i) closing[n++] = deltcode[i];
    for (uint8_t b : calloff) closing[n++] = b;
    closing[n++] = 0x00;  // the end of track at the same time
    for (uint8_t b : cendoftrack) closing[n++] = b;
    return n;
}

int32_t midi_noteons_written() { return noteons; }
int32_t midi_stream_noteons() { return streamnoteons; }

int32_t midi_stream_bytes() {
    if (!streamexists()) return 0;
    int32_t total;
    fopmeasure(total);
    return total;
}
