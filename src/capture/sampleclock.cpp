#include "capture/capture.h"
#include "capture/cardregs.h"
#include "platform/pc/bus.h"
#include "platform/pc/cpu.h"

double clockrate() {
    const int32_t rate = int32_t{nbytes} * samplerate;
    if (rate <= 0) return 0.0;
    const uint16_t interval = static_cast<uint16_t>(master_rate / rate);
    return interval == 0 ? 0.0 : static_cast<double>(master_rate) / interval;
}

void setrate(int32_t rate) {
    const uint16_t interval = static_cast<uint16_t>(master_rate / rate);
    // The gate closes first so the clock never runs with a half-loaded count; the caller opens it.
    pc::outb(afiltercon, static_cast<uint8_t>(pc::inb(afiltercon) & ~menable_sample_rate_timer));
    pc::outb(alocal_timer_con, csample_rate_timer | mreadwrite | ctimer_mode_square);
    pc::outb(arate_timer, static_cast<uint8_t>(interval & 0xFF));
    pc::outb(arate_timer, static_cast<uint8_t>(interval >> 8));
}

void setbufcnt(uint16_t bufcnt) {
    const uint8_t v = pc::inb(afiltercon);
    // Both bytes of the count must reach the counter together: nothing may touch the timer in
    // between.
    pc::cli();
    pc::outb(afiltercon, static_cast<uint8_t>(v & ~menable_buf_counter));
    pc::outb(alocal_timer_con, csample_buffer_timer | mreadwrite | ctimer_mode_rate);
    pc::outb(abuffer_count, static_cast<uint8_t>(bufcnt & 0xFF));
    pc::outb(abuffer_count, static_cast<uint8_t>(bufcnt >> 8));
    pc::sti();
}
