/*
 * Keeps a growing byte stream in linked heap blocks of 400 bytes. Appends go through fop into the
 * current link, and a mark taken beforehand lets a half-written event be cut off again.
 * startstream must come first; once memory runs short, stop makes further appends do nothing.
 */
#include "midi/eventchain.h"

#include <cstring>

#include "midi/middef.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/heap.h"

bool stop = false;

pfoptable foptablestart;
pfoptable foptablecurrent;
pc::farptr fop;
pc::farptr pfstart;
pc::farptr pstarttrack;
pc::farptr psize;

namespace {

constexpr int cheapoverflow = 203;  // the run-time library's "heap overflow"

// Takes a link record and its data block together, or neither.
bool newchunk(pfoptable& link) {
    pfoptable p;
    if (!pc::getmem(p, sizeof(foptable))) return false;
    pc::farptr data;
    if (!pc::getmem(data, buffersize)) {
        // Giving the record back avoids a leak, and link is still untouched, so the chain stays
        // whole.
        pc::freemem(p, sizeof(foptable));
        return false;
    }
    p->fopent = data;
    p->fopsize = 0;
    p->next = pfoptable{};
    link = p;
    return true;
}

void freechunks(pfoptable p) {
    while (!p.null()) {
        // The successor is read first because p->next is gone once the record is freed.
        const pfoptable following = p->next;
        pc::freemem(p->fopent, buffersize);
        pc::freemem(p, sizeof(foptable));
        p = following;
    }
}

}  // namespace

void startstream() {
    pfoptable link;
    if (!newchunk(link)) pc::runerror(cheapoverflow);
    std::memset(link->fopent.get(), 0, buffersize);
    foptablestart = foptablecurrent = link;
    fop = pfstart = link->fopent;
    pstarttrack = psize = pc::farptr{};
    stop = false;
}

void releasestream() {
    freechunks(foptablestart);
    foptablestart = foptablecurrent = pfoptable{};
    fop = pfstart = pstarttrack = psize = pc::farptr{};
}

bool streamexists() { return !foptablestart.null(); }

void fopinc(const void* piece, uint16_t moveby) {
    if (stop || foptablecurrent.null() || moveby == 0) return;
    // With fopsize at 398, a 3-byte piece would reach 401, so it opens a new chunk and the old one
    // stays at 398. A piece must fit an empty chunk.
    if (foptablecurrent->fopsize + moveby > buffersize) {
        pfoptable link;
        if (pc::maxavail() < cchunkneed || !newchunk(link)) {
            stop = true;
            return;
        }
        foptablecurrent->next = link;
        foptablecurrent = link;
        fop = link->fopent;
    }
    std::memcpy(fop.get(), piece, moveby);
    foptablecurrent->fopsize = static_cast<uint16_t>(foptablecurrent->fopsize + moveby);
    fop = fop.plus(moveby);
}

void fopmeasure(int32_t& totalsize) {
    totalsize = 0;
    for (pfoptable p = foptablestart; !p.null(); p = p->next) totalsize += p->fopsize;
}

int32_t deltapoint(pc::farptr p1, pc::farptr p2) {
    // The difference counts stream bytes only when both points lie in the same chunk.
    return static_cast<int32_t>(p2.lin()) - static_cast<int32_t>(p1.lin());
}

tstreammark streammark() {
    tstreammark m;
    m.link = foptablecurrent;
    if (!m.link.null()) m.size = m.link->fopsize;
    return m;
}

// The mark must belong to the present chain. stop is left as it is, so appends stay blocked after
// a shortage.
void withdrawto(const tstreammark& mark) {
    if (mark.link.null()) return;
    freechunks(mark.link->next);
    mark.link->next = pfoptable{};
    mark.link->fopsize = mark.size;
    foptablecurrent = mark.link;
    fop = mark.link->fopent.plus(mark.size);
}

std::vector<tchunkview> chainchunks() {
    std::vector<tchunkview> chunks;
    for (pfoptable p = foptablestart; !p.null(); p = p->next) chunks.push_back({p->fopent, p->fopsize});
    return chunks;
}
