// The MIDI stream in memory: a chain of fixed-size chunks on the heap that only grows at its end.
// Private to the MIDDEF module (events, the file); tests look at the chain through it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/pc/memory.h"

constexpr uint16_t buffersize = 400;  // data bytes of every chunk

struct foptable;
using pfoptable = pc::far<foptable>;

// One link of the chain, as it lies on the heap (10 bytes).
struct foptable {
    pc::farptr fopent;  // this chunk's data block
    uint16_t fopsize;   // bytes of the block that belong to the stream, always its first ones
    pfoptable next;     // null for the last link
};
static_assert(sizeof(foptable) == 10, "a link record is 10 bytes");

// The reserve a new chunk needs, 410 bytes: its data block and its link record. Both must come
// out of one free block, so that a shortage is found before either is taken.
constexpr uint32_t cchunkneed = buffersize + sizeof(foptable);
static_assert(cchunkneed == 410);

extern pfoptable foptablestart;
extern pfoptable foptablecurrent;
extern pc::farptr fop;          // first unused byte of the current chunk
extern pc::farptr pfstart;      // first byte of the stream
extern pc::farptr pstarttrack;  // first event byte of the track chunk being written
extern pc::farptr psize;        // length field of the track chunk being written

// First chunk allocated and zeroed, `stop` cleared. No memory for it is a run-time error (203).
void startstream();
// Frees every chunk (data block, then link record); afterwards there is no stream.
void releasestream();
bool streamexists();

// Appends `moveby` bytes from `piece` as one piece, never split across chunks. Nothing happens
// while `stop` is set or when there is no stream.
void fopinc(const void* piece, uint16_t moveby);
void fopmeasure(int32_t& totalsize);
int32_t deltapoint(pc::farptr p1, pc::farptr p2);

// A place in the stream to go back to: everything appended after it can be withdrawn.
struct tstreammark {
    pfoptable link;
    uint16_t size = 0;
};
tstreammark streammark();
void withdrawto(const tstreammark& mark);  // links chained after the mark are freed

// The chain as it stands, for tests and diagnostics.
struct tchunkview {
    pc::farptr fopent;
    uint16_t fopsize;
};
std::vector<tchunkview> chainchunks();
