#include "capture/dmabuf.h"

#include "platform/pc/bus.h"
#include "platform/pc/heap.h"

const tdmatable cdmatable = {
    {0x87, 0x00, 0x01, 0x08, 0x09, 0x0A, 0x0B, 0x0C}, {0x83, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
    {0x81, 0x04, 0x05, 0x08, 0x09, 0x0A, 0x0B, 0x0C}, {0x82, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
    {0x8F, 0xC0, 0xC2, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8}, {0x8B, 0xC4, 0xC6, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8},
    {0x89, 0xC8, 0xCA, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8}, {0x8A, 0xCC, 0xCE, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8},
};

namespace {

// Each scrap moves the next trial to the following 64 KiB page, so there are at most as many
// scraps as pages in the 1 MiB address space.
constexpr int maxscraps = 16;
struct tscrap {
    pc::farptr p;
    uint16_t len;
};

}  // namespace

bool getdmabuf(uint16_t size, pc::farptr& pdmab) {
    int32_t apdma = 0;
    int32_t apdmabo = 0;
    int32_t apdmabs = 0;
    bool allocated = false;
    tscrap scraps[maxscraps + 1];  // 1 .. nscraps
    int nscraps = 0;

    // The trial step: a block of `size` bytes, and whether it keeps inside one 64 KiB page
    // without ending on the page's last byte.
    auto gotgood = [&]() -> bool {
        allocated = pc::getmem(pdmab, size);
        if (!allocated) return false;
        apdmabo = pdmab.ofs;
        apdmabs = pdmab.seg;
        apdma = apdmabs * 16 + apdmabo;
        return (((apdma & 0xFFFF) + size) & 0xF0000) == 0;
    };
    auto freescraps = [&]() {
        for (int i = 1; i <= nscraps; ++i) pc::freemem(scraps[i].p, scraps[i].len);
        nscraps = 0;
    };

    if (pc::maxavail() < size) return false;
    while (!gotgood()) {
        if (!allocated) {
            freescraps();
            return false;
        }
        const uint16_t scrapsize = static_cast<uint16_t>(65536 - (apdma % 65536));
        pc::freemem(pdmab, size);
        if (pc::maxavail() < scrapsize || nscraps == maxscraps) {
            freescraps();
            return false;
        }
        ++nscraps;
        scraps[nscraps].len = scrapsize;
        if (!pc::getmem(scraps[nscraps].p, scrapsize)) {
            --nscraps;
            freescraps();
            return false;
        }
    }
    freescraps();
    return true;
}

void setupdma(pc::far<tstat> pstat, uint16_t datsize, pc::farptr pdat, uint16_t dmachan) {
    if (dmachan > 3) return;  // the 16-bit channels of the second controller are not programmed
    const dmad& e = cdmatable[dmachan];
    const uint32_t abpdat = static_cast<uint32_t>(pdat.seg) * 16 + pdat.ofs;
    const uint8_t page = static_cast<uint8_t>(abpdat >> 16);
    const uint16_t base = static_cast<uint16_t>(abpdat & 0xFFFF);
    const uint16_t count = static_cast<uint16_t>(datsize - 1);

    pstat->_crosschannel = pstat->_crosschannel | mdma_enable;
    pc::outb(achannel_controll, pstat->_crosschannel);
    pc::outb(e.wm, static_cast<uint8_t>(dmachan + 4));
    pc::outb(e.pr, page);
    pc::outb(e.clr, 0);
    pc::outb(e.ba, static_cast<uint8_t>(base & 0xFF));
    pc::outb(e.ba, static_cast<uint8_t>(base >> 8));
    pc::outb(e.bc, static_cast<uint8_t>(count & 0xFF));
    pc::outb(e.bc, static_cast<uint8_t>(count >> 8));
    pc::outb(e.mode, static_cast<uint8_t>(0x54 + dmachan));
    pc::outb(e.wm, static_cast<uint8_t>(dmachan));
}

void killdma(uint16_t dmachan) {
    if (dmachan > 7) return;
    // On the second controller the channel number already carries the mask bit (4).
    const uint8_t v = static_cast<uint8_t>(dmachan < 4 ? dmachan + 4 : dmachan);
    pc::outb(cdmatable[dmachan].wm, v);
}
