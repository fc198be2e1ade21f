#include "capture/carddriver.h"

#include "platform/pc/cpu.h"

pc::far<tstat> pstate;
pc::far<tstat> psavestate;
uint16_t statlen = 0;
uint16_t dmach = 0;
uint16_t irqn = 0;

namespace {

constexpr uint8_t multiplex = 0x2F;
constexpr uint8_t driver_answer = 0x4D;  // "M" in AH: the driver is there

}  // namespace

void getstate(uint16_t& statlen, pc::far<tstat>& pstat) {
    pc::registers r;  // every register the call does not use goes in as 0
    r.ax = 0xBC02;
    pc::intr(multiplex, r);
    if (r.ah() == driver_answer) {
        pstat = pc::far<tstat>{r.bx, r.dx};
        statlen = r.cx;
    } else {
        statlen = 0;
    }
}

void getdmachan(uint16_t& dma, uint16_t& irq) {
    pc::registers r;
    r.ax = 0xBC04;
    pc::intr(multiplex, r);
    if (r.ah() == driver_answer) {
        dma = r.bx;
        irq = r.cx;
    } else {
        dma = 0;
        irq = 0;
    }
}
