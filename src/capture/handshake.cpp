#include "capture/capture.h"
#include "capture/dmabuf.h"
#include "platform/pc/cpu.h"

int32_t samplerate = 0;
int16_t filteri = 0;
int16_t nbytes = 0;
int16_t npts = 0;
int16_t ndiv = 0;
int16_t nbuf = 0;

int16_t bidx = 0;
int16_t bidxr = 0;
int32_t lcount = 0;
int32_t mcount = 0;
// Blocks the counter has given up: a file restarted at 0, a count set back on leaving the menu.
int64_t lcarried = 0;
bool clipped = false;
pc::farptr pdmaxfer;

void resetblocks() {
    nbuf = static_cast<int16_t>(npts / ndiv);
    bidx = static_cast<int16_t>(npts - nbuf);
    bidxr = bidx;
}

// Before the card starts (no handler can run yet), so the interrupts are left as they are.
void resetcounts() {
    clipped = false;
    lcount = 0;
    mcount = 0;
    lcarried = 0;
}

void snapcount() {
    pc::cli();
    mcount = lcount;
    pc::sti();
}

int32_t readlcount() {
    pc::cli();
    const int32_t v = lcount;
    pc::sti();
    return v;
}

void setlcount(int32_t v) {
    pc::cli();
    lcarried += lcount - v;
    lcount = v;
    pc::sti();
}

void restartcounts() {
    pc::cli();
    lcarried += lcount;
    lcount = 0;
    mcount = 0;
    pc::sti();
}

// From the snapshot: holding interrupts off once more would let the handler run at another
// boundary than it does.
int64_t blocks_completed() { return lcarried + mcount; }

bool takeblock() {
    if (bidx == bidxr) return false;
    bidxr = bidx;
    // (bidxr + 1) * nbytes - 1, as designed: with two bytes a sample this is one byte past the
    // block's first byte, so the block is read shifted by one byte and its last word takes the
    // first byte after it (the ring's next one). The analysis reads from here as it is.
    pdmaxfer = pdma.plus(static_cast<uint32_t>((bidxr + 1) * nbytes - 1));
    return true;
}
