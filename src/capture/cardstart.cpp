/*
 * Takes the card from idle to filling the DMA ring, holds and restarts it, and hands the machine
 * back at exit. Starting places the ring, hooks the vector and loads the counters before
 * interrupts are let through; from then on itransfer advances bidx and lcount block by block.
 * Pausing, resuming and starting share the register copies in pstate, while stopall restores from
 * psavestate and oldintvect.
 */
#include <cstring>

#include "capture/capture.h"
#include "capture/cardregs.h"
#include "capture/carddriver.h"
#include "capture/dmabuf.h"
#include "capture/mixer.h"
#include "platform/host/console.h"
#include "platform/host/graph.h"
#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/speaker.h"

pc::farptr oldintvect;
pc::farptr newintvect;
pc::exit_proc savedexit = nullptr;

void start_capture() {
    pc::outb(ainterrupt_control, 0);
    pc::outb(ainterrupt_status, 0);

    const uint16_t ringbytes = static_cast<uint16_t>(nbytes * npts);
    if (!getdmabuf(ringbytes, pdma)) {
        host::con_writeln("not enough memory ! I only needed 4K ! ");
        // Capture never started: the run failed, and the status says so.
        pc::halt(1);
    }
    std::memset(pdma.get(), 0, ringbytes);
    pdmaxfer = pdma;

    // A vector is two words, offset then segment; with interrupts held off, none can jump through
    // a half-replaced one.
    oldintvect = pc::farptr{pc::peekw(irqofs), pc::peekw(irqofs + 2u)};
    newintvect = pc::code_address(&itransfer);
    pc::cli();
    pc::pokew(irqofs, newintvect.ofs);
    pc::pokew(irqofs + 2u, newintvect.seg);
    pc::sti();

    // Chained only once oldintvect holds the real vector, because stopall writes it back.
    savedexit = pc::exitproc;
    pc::exitproc = &stopall;

    // Both counts are in bytes: 2 bytes a sample and blocks of 512 samples load the buffer counter
    // with 1024, one interrupt per block.
    setrate(int32_t{nbytes} * samplerate);
    setbufcnt(static_cast<uint16_t>(nbytes * nbuf));

    // Both gates are closed now, which is how the card is to be left at exit.
    psavestate->_audiofilt = pc::inb(afiltercon);

    pstate->_audiofilt = static_cast<uint8_t>((mfilter_select & cfiltval[filteri].cd) | menable_sample_rate_timer);
    pc::outb(afiltercon, pstate->_audiofilt);

    setupdma(pstate, ringbytes, pdma, dmach);

    uint16_t samplecnt = pc::inb(asample_size);
    if (nbytes == 16) {
        samplecnt = static_cast<uint16_t>(samplecnt | m816);
    } else {
        samplecnt = static_cast<uint16_t>(samplecnt & ~m816);
    }
    pstate->_samplecnt = samplecnt;
    pc::outb(asample_size, static_cast<uint8_t>(pstate->_samplecnt & 0xFF));

    // Written first with mpcm_enable clear; the XOR below then sets it, so the card sees the bit
    // go from 0 to 1.
    pstate->_crosschannel = static_cast<uint8_t>((mpcm_enable | mdma_enable | mmono_stereo) & ~mpcm_enable);
    pc::outb(achannel_controll, pstate->_crosschannel);
    pstate->_crosschannel = static_cast<uint8_t>(pstate->_crosschannel ^ mpcm_enable);
    pc::outb(achannel_controll, pstate->_crosschannel);

    // The buffer counter's gate opens only after the DMA channel is programmed, so no block is
    // counted before the ring can receive it.
    pstate->_audiofilt = static_cast<uint8_t>(pstate->_audiofilt | menable_sample_rate_timer | menable_buf_counter);
    pc::outb(afiltercon, pstate->_audiofilt);

    irq_mask_enable();
    pc::outb(ainterrupt_control, mbuf_int_enable);
}

void pause_capture() {
    pstate->_audiofilt = static_cast<uint8_t>(pstate->_audiofilt & ~menable_sample_rate_timer);
    pc::outb(afiltercon, pstate->_audiofilt);
    // This flips the bit rather than clearing it, so pause and resume must strictly alternate: a
    // second pause would turn DMA on again.
    pstate->_crosschannel = static_cast<uint8_t>(pstate->_crosschannel ^ mdma_enable);
    pc::outb(achannel_controll, pstate->_crosschannel);
    pc::outb(ainterrupt_control, 0);
}

void resume_capture() {
    // Reloads the count, so a samplerate changed during the pause takes effect; setrate leaves the
    // gate closed and the next write opens it.
    setrate(int32_t{nbytes} * samplerate);
    pstate->_audiofilt = static_cast<uint8_t>(pstate->_audiofilt | menable_sample_rate_timer);
    pc::outb(afiltercon, pstate->_audiofilt);
    pstate->_crosschannel = static_cast<uint8_t>(pstate->_crosschannel ^ mdma_enable);
    pc::outb(achannel_controll, pstate->_crosschannel);
    pc::outb(ainterrupt_control, mbuf_int_enable);
}

void stopall() {
    // Taken off the chain first, so that whichever way the program ends this runs only once.
    pc::exitproc = savedexit;
    // DMA and the IRQ line are shut off before the old vector returns, so the card's interrupts do
    // not reach a handler that does not know them.
    killdma(dmach);

    irqm = pc::inb(A8259);
    irqm = static_cast<uint8_t>(irqm | irqnbit);
    pc::outb(A8259, irqm);

    pc::cli();
    pc::pokew(irqofs, oldintvect.ofs);
    pc::pokew(irqofs + 2u, oldintvect.seg);
    pc::sti();

    pc::outb(afiltercon, psavestate->_audiofilt);
    pc::outb(achannel_controll, psavestate->_crosschannel);

    host::closegraph();
    pc::nosound();
    sendpas("reset");
}
