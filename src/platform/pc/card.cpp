#include "platform/pc/card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/diag.h"
#include "platform/pc/dma.h"
#include "platform/pc/lowpass.h"
#include "platform/pc/mixer.h"
#include "platform/pc/pic.h"
#include "platform/pc/pit8254.h"

namespace pc {

namespace {

constexpr uint16_t p_status = card_port_status;
constexpr uint16_t p_filter = card_port_filter;
constexpr uint16_t p_intctl = card_port_intctl;
constexpr uint16_t p_pcmdata = card_port_pcmdata;
constexpr uint16_t p_channel = card_port_channel;
constexpr uint16_t p_timer0 = card_port_timer0;
constexpr uint16_t p_timer1 = card_port_timer1;
constexpr uint16_t p_timer2 = card_port_timer2;
constexpr uint16_t p_timerctl = card_port_timerctl;
constexpr uint16_t p_level_left = card_port_level_left;
constexpr uint16_t p_level_right = card_port_level_right;

constexpr uint8_t gate_sample_clock = 0x40;
constexpr uint8_t gate_buffer_counter = 0x80;
constexpr uint8_t int_buffer = 0x08;
constexpr uint8_t stat_clip = 0x80;
constexpr uint8_t ch_dac = 0x10;
constexpr uint8_t ch_pcm = 0x40;
constexpr uint8_t ch_dma = 0x80;
constexpr uint8_t size_16bit = 0x04;

constexpr unsigned level_window = 32;
constexpr size_t chunk = 256;

// The card's side of its interval timer, defined with the sample clock below.
pit8254::owner* timer_wiring_of_card();

struct card_state {
    card_options opt;
    card_input* input = nullptr;

    uint8_t filter = card_poweron_filter;
    uint8_t intctl = 0;
    uint8_t status = 0;
    uint8_t channel = card_poweron_channel;
    uint8_t samplesize = 0;
    uint8_t pcmdata = 0;
    pit8254 timer{timer_wiring_of_card()};
    lowpass filter_stage;

    bool running = false;    // sample clock
    uint64_t anchor = 0;     // timer clock at which the sample clock (re)started
    uint64_t ticks = 0;      // sample-clock periods completed since the anchor
    uint32_t remaining = 0;  // bytes until the buffer counter expires
    bool irq_up = false;

    uint64_t last_ns = 0;   // where the card was last brought to
    uint64_t tick_clk = 0;  // the next sample-clock tick last looked at, and its time
    uint64_t tick_ns = 0;
    bool event_known = false;  // event_ns is clk_to_ns(event_clk), see next_event
    uint64_t event_clk = 0;
    uint64_t event_ns = 0;

    uint8_t mags[level_window] = {};
    unsigned mag_pos = 0;
};

card_state card;
bool installed = false;

// The cut-off each filter code selects. The code is the register's low five bits.
struct filter_setting {
    uint8_t code;
    double cutoff_hz;
};
constexpr filter_setting filter_settings[] = {
    {0x01, 17897}, {0x02, 15000}, {0x09, 11900}, {0x11, 8900}, {0x19, 5965}, {0x04, 2980},
};
constexpr uint8_t filter_code = 0x1F;

// Conversions between nanoseconds and timer clocks, split at whole seconds so that 64 bits
// hold any run length. pit_to_ns rounds up: the clock at the returned time has reached `clk`.
uint64_t ns_to_clk(uint64_t ns) {
    return ns / 1'000'000'000 * card_timer_clock + ns % 1'000'000'000 * card_timer_clock / 1'000'000'000;
}
uint64_t clk_to_ns(uint64_t clk) {
    const uint64_t r = clk % card_timer_clock;
    return clk / card_timer_clock * 1'000'000'000 + (r * 1'000'000'000 + card_timer_clock - 1) / card_timer_clock;
}

// The timer clock now. The clock leaves the card be while it would do nothing but note the
// time, so the time is the clock's, which is where the card was last brought to otherwise.
uint64_t last_clk(const card_state&) { return ns_to_clk(clock_now_ns()); }

bool sampling(const card_state& c) { return (c.channel & ch_pcm) && !(c.channel & ch_dac); }
bool counting(const card_state& c) { return (c.filter & gate_buffer_counter) && c.timer.loaded(1); }

void update_irq(card_state& c) {
    const bool up = (c.status & int_buffer) && (c.intctl & int_buffer);
    if (up && !c.irq_up) pic_raise(c.opt.irq);
    if (!up && c.irq_up) pic_lower(c.opt.irq);
    c.irq_up = up;
}

void update_clock(card_state& c) {
    const bool run = (c.filter & gate_sample_clock) && c.timer.loaded(0);
    if (run && !c.running) {
        c.anchor = last_clk(c);
        c.ticks = 0;
        c.filter_stage.clear();
        if (c.input) c.input->start();
    }
    c.running = run;
}

// The buffer counter takes `n` bytes the DMA controller took, expiring after every `remaining`
// of them as it would byte by byte (a remaining of 0 wraps first, as the decrement does).
void count_bytes(card_state& c, size_t n) {
    if (!counting(c)) return;
    uint64_t left = c.remaining == 0 ? uint64_t{1} << 32 : c.remaining;
    while (n >= left) {
        n -= static_cast<size_t>(left);
        c.remaining = c.timer.count(1);
        c.status |= int_buffer;
        update_irq(c);
        left = c.remaining;
    }
    c.remaining = static_cast<uint32_t>(left - n);
}

// std::lround for the converter's range (|x| at most 32767): half-way cases away from zero.
// Adding the largest double below one half, with x's sign, and truncating decides as lround
// does: a fraction of exactly one half reaches the next whole number, as the sum rounds up to
// it, and any smaller fraction stays below it, as the sum is then exact or rounds down to a
// neighbour of x's own spacing.
int round_half_away(double x) { return static_cast<int>(x + std::copysign(0.49999999999999994, x)); }

bool finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }
double tame(double x) { return std::isnan(x) ? 0.0 : std::copysign(1e6, x); }

// The converter's loop for one sample size and filter setting (fixed for a run of samples),
// so that the loop asks neither per sample. Each sample's own tests are one comparison each in
// the usual case: a finite sample, within the full scale.
template <bool wide, bool filtered>
void quantise(card_state& c, const float* in, size_t n, double gain, uint8_t* bytes) {
    bool clipped = false;
    unsigned mag_pos = c.mag_pos;
    for (size_t i = 0; i < n; ++i) {
        // NaN from a broken input is silence; an infinite sample is merely far out of range.
        // Neither may reach the filter, which would hold it for good. Unfiltered, either makes
        // the product fail the full-scale test, so a finite sample within it is tested once.
        double x = static_cast<double>(in[i]);
        double v;
        if constexpr (filtered) {
            if (!finite(x)) x = tame(x);
            v = c.filter_stage.step(x) * gain;
        } else {
            v = x * gain;
        }
        if (!(std::fabs(v) <= 1.0)) {
            if constexpr (!filtered) {
                if (!finite(x)) v = tame(x) * gain;
            }
            if (!(std::fabs(v) <= 1.0)) {
                clipped = true;
                v = std::clamp(v, -1.0, 1.0);
            }
        }
        int mag;
        if constexpr (wide) {
            const int s = round_half_away(v * 32767.0);
            mag = std::abs(s) >> 8;
            const uint16_t u = static_cast<uint16_t>(s);
            bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        } else {
            const int q = round_half_away(v * 127.0);
            mag = std::abs(q);
            bytes[i] = static_cast<uint8_t>(128 + q);
        }
        c.mags[mag_pos] = static_cast<uint8_t>(mag);
        mag_pos = (mag_pos + 1) % level_window;
    }
    c.mag_pos = mag_pos;
    if (clipped) c.status |= stat_clip;
}

// Converts `n` samples (at most `chunk`). The bytes of the run are offered to the DMA controller
// together: nothing the controller or the buffer counter does depends on the samples between
// two bytes, and they stop taking exactly where byte-by-byte offers would have.
void convert(card_state& c, size_t n) {
    float in[chunk];
    if (c.input) {
        c.input->read(in, n);
    } else {
        std::fill(in, in + n, 0.0f);
    }
    const double gain = mixer_capture_gain();
    const bool wide = c.samplesize & size_16bit;
    // A filter at or above half the rate passes every sample unchanged.
    const bool filtered = !c.filter_stage.transparent();
    uint8_t bytes[2 * chunk];
    if (wide) {
        if (filtered) {
            quantise<true, true>(c, in, n, gain, bytes);
        } else {
            quantise<true, false>(c, in, n, gain, bytes);
        }
    } else {
        if (filtered) {
            quantise<false, true>(c, in, n, gain, bytes);
        } else {
            quantise<false, false>(c, in, n, gain, bytes);
        }
    }
    if (c.channel & ch_dma) count_bytes(c, dma_transfer_bytes(c.opt.dma, bytes, wide ? 2 * n : n));
}

// The time of the next sample-clock tick. It stays the same from one boundary to the next until
// the tick, so it is worked out once for each.
uint64_t next_tick_ns(card_state& c) {
    const uint64_t next_clk = c.anchor + (c.ticks + 1) * c.timer.count(0);
    if (next_clk != c.tick_clk) {
        c.tick_clk = next_clk;
        c.tick_ns = clk_to_ns(next_clk);
    }
    return c.tick_ns;
}

void advance(void*, uint64_t now_ns) {
    card_state& c = card;
    if (now_ns < c.last_ns) return;
    // Most boundaries fall between two sample-clock ticks.
    if (c.running) {
        const uint32_t period = c.timer.count(0);
        if (now_ns >= next_tick_ns(c)) {
            const uint64_t due = (ns_to_clk(now_ns) - c.anchor) / period;
            while (c.ticks < due) {
                const size_t k = static_cast<size_t>(std::min<uint64_t>(due - c.ticks, chunk));
                if (sampling(c)) convert(c, k);
                c.ticks += k;
            }
        }
    }
    c.last_ns = now_ns;
}

// The time of the sample that will make the buffer counter expire, if every byte until then is
// taken; a later expiry (bytes refused) is simply found on the next look.
// Asked at every boundary; while samples are taken the expiry stays where it is (ticks go up as
// the bytes remaining go down), so its time is worked out once for each new clock value.
uint64_t next_event(void*) {
    card_state& c = card;
    if (!c.running || !sampling(c) || !(c.channel & ch_dma) || !counting(c) || !dma_ready(c.opt.dma)) return UINT64_MAX;
    const uint64_t samples = (c.samplesize & size_16bit) ? (uint64_t{c.remaining} + 1) / 2 : c.remaining;
    const uint64_t clk = c.anchor + (c.ticks + samples) * c.timer.count(0);
    if (!c.event_known || clk != c.event_clk) {
        c.event_clk = clk;
        c.event_ns = clk_to_ns(clk);
        c.event_known = true;
    }
    return c.event_ns;
}

// Until the next tick the card does nothing; stopped, it does nothing at all.
uint64_t idle_until(void*) {
    card_state& c = card;
    return c.running ? next_tick_ns(c) : UINT64_MAX;
}

uint16_t current_count(const card_state& c, int i) {
    const uint32_t n = c.timer.count(i);
    if (i == 1) return static_cast<uint16_t>(c.remaining);
    if (i == 0 && c.running) return static_cast<uint16_t>(n - (last_clk(c) - c.anchor) % n);
    return static_cast<uint16_t>(n);
}

double sample_rate(const card_state& c) { return static_cast<double>(card_timer_clock) / c.timer.count(0); }

// The filter stage follows the code and the sample clock's rate; a code outside the card's
// table selects no filter.
void design_filter(card_state& c) {
    const uint8_t code = c.filter & filter_code;
    double cutoff = 0.0;
    for (const auto& f : filter_settings)
        if (f.code == code) cutoff = f.cutoff_hz;
    if (cutoff == 0.0) {
        char line[64];
        std::snprintf(line, sizeof line, "card: filter code 0x%02X not decoded, input not filtered", code);
        diag_trace(line);
    }
    c.filter_stage.design(cutoff, c.timer.loaded(0) ? sample_rate(c) : 0.0);
}

// What the card does when the program loads a count or a counter loses its count.
class timer_wiring : public pit8254::owner {
  public:
    void count_loaded(int i, bool was_loaded) override {
        card_state& c = card;
        if (i == 0) {
            if (c.running) {
                c.anchor = last_clk(c);
                c.ticks = 0;
            }
            if (c.input) c.input->set_rate(sample_rate(c));
            design_filter(c);
            update_clock(c);
        } else if (i == 1) {
            // A periodic mode finishes the period under way before a rewritten count takes
            // over; the first count after a control word, and any count in the one-shot modes,
            // starts now.
            if (!was_loaded || !c.timer.periodic(1)) c.remaining = c.timer.count(1);
        }
    }
    void count_dropped(int i) override {
        if (i == 0) update_clock(card);
    }
    uint16_t count_now(int i) override { return current_count(card, i); }
};

timer_wiring wiring;

pit8254::owner* timer_wiring_of_card() { return &wiring; }

void filter_write(card_state& c, uint8_t v) {
    const bool opens = !(c.filter & gate_buffer_counter) && (v & gate_buffer_counter);
    const bool recode = (c.filter ^ v) & filter_code;
    c.filter = v;
    if (recode) design_filter(c);
    // In rate-generator mode a rising gate starts the count over.
    if (opens && c.timer.loaded(1)) c.remaining = c.timer.count(1);
    update_clock(c);
}

uint8_t level(const card_state& c) {
    uint8_t peak = 0;
    for (uint8_t m : c.mags) peak = m > peak ? m : peak;
    return static_cast<uint8_t>(std::min(255, 128 + peak));
}

uint8_t port_read(void*, uint16_t port) {
    card_state& c = card;
    switch (port) {
        case p_status:
            return c.status;
        case p_filter:
            return c.filter;
        case p_intctl:
            return c.intctl;
        case p_pcmdata:
            return c.pcmdata;
        case p_channel:
            return c.channel;
        case p_timer0:
            return c.timer.read(pit8254::port_counter0);
        case p_timer1:
            return c.samplesize;
        case p_timer2:
            return c.timer.read(pit8254::port_counter2);
        case p_level_left:
        case p_level_right:
            return level(c);
        default:
            return 0xFF;
    }
}

void port_write(void*, uint16_t port, uint8_t v) {
    card_state& c = card;
    switch (port) {
        case p_status:
            c.status = 0;
            update_irq(c);
            break;
        case p_filter:
            filter_write(c, v);
            break;
        case p_intctl:
            c.intctl = v;
            update_irq(c);
            break;
        case p_pcmdata:
            c.pcmdata = v;
            break;
        case p_channel:
            c.channel = v;
            break;
        case p_timer0:
        case p_timer2:
        case p_timerctl:
            c.timer.write(static_cast<uint16_t>(port - p_timer0), v);
            break;
        case p_timer1:
            c.samplesize = v;
            c.timer.write(pit8254::port_counter1, v);
            break;
        default:
            diag_undecoded_write("card", port, v);
            break;
    }
}

void claim_ports() {
    const port_device d{&port_read, &port_write, &card};
    bus_claim(p_status, p_intctl, d);
    bus_claim(p_pcmdata, p_pcmdata, d);
    bus_claim(p_channel, p_channel, d);
    bus_claim(p_timer0, p_timerctl, d);
    bus_claim(p_level_left, p_level_right, d);
}

}  // namespace

void card_install(const card_options& opt, card_input* input) {
    if (installed) card_remove();
    card = card_state{};
    card.opt = opt;
    card.input = input;
    card.last_ns = clock_now_ns();
    claim_ports();
    clock_add(clocked_device{&advance, &next_event, &card, &idle_until});
    installed = true;
}

void card_remove() {
    if (!installed) return;
    bus_release(p_status, p_intctl);
    bus_release(p_pcmdata, p_pcmdata);
    bus_release(p_channel, p_channel);
    bus_release(p_timer0, p_timerctl);
    bus_release(p_level_left, p_level_right);
    clock_remove(&card);
    if (card.irq_up) pic_lower(card.opt.irq);
    card = card_state{};
    installed = false;
}

}  // namespace pc
