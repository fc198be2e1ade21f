#include "platform/pc/card.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/pc/dma.h"
#include "platform/pc/mixer.h"
#include "platform/pc/pic.h"

namespace pc {

namespace {

constexpr uint16_t p_status = 0x0B89;
constexpr uint16_t p_filter = 0x0B8A;
constexpr uint16_t p_intctl = 0x0B8B;
constexpr uint16_t p_pcmdata = 0x0F88;
constexpr uint16_t p_channel = 0x0F8A;
constexpr uint16_t p_timer0 = 0x1388;
constexpr uint16_t p_timer1 = 0x1389;  // also the sample-size register
constexpr uint16_t p_timer2 = 0x138A;
constexpr uint16_t p_timerctl = 0x138B;
constexpr uint16_t p_level_left = 0x2388;
constexpr uint16_t p_level_right = 0x2389;

constexpr uint8_t gate_sample_clock = 0x40;
constexpr uint8_t gate_buffer_counter = 0x80;
constexpr uint8_t int_buffer = 0x08;
constexpr uint8_t stat_clip = 0x80;
constexpr uint8_t ch_dac = 0x10;
constexpr uint8_t ch_pcm = 0x40;
constexpr uint8_t ch_dma = 0x80;
constexpr uint8_t size_16bit = 0x04;

constexpr int level_window = 32;
constexpr size_t chunk = 256;

// One counter of the interval timer, with the 8254's byte-access rules.
struct counter {
    uint8_t rw = 3;    // 1 low byte only, 2 high byte only, 3 low then high
    uint8_t mode = 0;  // 0 .. 5
    bool bcd = false;
    bool loaded = false;  // a count has been written since the control word
    uint32_t n = 65536;   // the count in use, 1 .. 65536
    bool write_high = false;
    uint8_t pending_low = 0;
    bool read_high = false;
    bool latched = false;
    uint16_t latch = 0;
};

struct card_state {
    card_options opt;
    card_input* input = nullptr;

    uint8_t filter = card_poweron_filter;
    uint8_t intctl = 0;
    uint8_t status = 0;
    uint8_t channel = card_poweron_channel;
    uint8_t samplesize = 0;
    uint8_t pcmdata = 0;
    counter t[3];

    bool running = false;  // sample clock
    uint64_t anchor = 0;   // timer clock at which the sample clock (re)started
    uint64_t ticks = 0;    // sample-clock periods completed since the anchor
    uint32_t remaining = 0;  // bytes until the buffer counter expires
    bool irq_up = false;

    uint64_t last_ns = 0;
    uint64_t last_clk = 0;
    uint8_t mags[level_window] = {};
    int mag_pos = 0;
};

card_state card;
bool installed = false;

// Conversions between nanoseconds and timer clocks, split at whole seconds so that 64 bits
// hold any run length. pit_to_ns rounds up: the clock at the returned time has reached `clk`.
uint64_t ns_to_clk(uint64_t ns) {
    return ns / 1'000'000'000 * card_timer_clock + ns % 1'000'000'000 * card_timer_clock / 1'000'000'000;
}
uint64_t clk_to_ns(uint64_t clk) {
    const uint64_t r = clk % card_timer_clock;
    return clk / card_timer_clock * 1'000'000'000 + (r * 1'000'000'000 + card_timer_clock - 1) / card_timer_clock;
}

uint32_t from_bcd(uint16_t v) {
    return (v & 0xF) + ((v >> 4) & 0xF) * 10 + ((v >> 8) & 0xF) * 100 + ((v >> 12) & 0xF) * 1000;
}

bool sampling(const card_state& c) { return (c.channel & ch_pcm) && !(c.channel & ch_dac); }
bool counting(const card_state& c) { return (c.filter & gate_buffer_counter) && c.t[1].loaded; }

void update_irq(card_state& c) {
    const bool up = (c.status & int_buffer) && (c.intctl & int_buffer);
    if (up && !c.irq_up) pic_raise(c.opt.irq);
    if (!up && c.irq_up) pic_lower(c.opt.irq);
    c.irq_up = up;
}

void update_clock(card_state& c) {
    const bool run = (c.filter & gate_sample_clock) && c.t[0].loaded;
    if (run && !c.running) {
        c.anchor = c.last_clk;
        c.ticks = 0;
        if (c.input) c.input->start();
    }
    c.running = run;
}

void count_byte(card_state& c) {
    if (!counting(c)) return;
    if (--c.remaining > 0) return;
    c.remaining = c.t[1].n;
    c.status |= int_buffer;
    update_irq(c);
}

void offer(card_state& c, uint8_t b) {
    if (!(c.channel & ch_dma)) return;
    if (dma_transfer_byte(c.opt.dma, b)) count_byte(c);
}

void convert(card_state& c, size_t n) {
    float in[chunk];
    if (c.input) {
        c.input->read(in, n);
    } else {
        std::fill(in, in + n, 0.0f);
    }
    const double gain = mixer_capture_gain();
    const bool wide = c.samplesize & size_16bit;
    for (size_t i = 0; i < n; ++i) {
        double v = static_cast<double>(in[i]) * gain;
        if (!(v == v)) v = 0.0;  // NaN from a broken input is silence
        if (v > 1.0 || v < -1.0) {
            c.status |= stat_clip;
            v = std::clamp(v, -1.0, 1.0);
        }
        int mag;
        if (wide) {
            const int s = static_cast<int>(std::lround(v * 32767.0));
            mag = std::abs(s) >> 8;
            const uint16_t u = static_cast<uint16_t>(s);
            offer(c, static_cast<uint8_t>(u & 0xFF));
            offer(c, static_cast<uint8_t>(u >> 8));
        } else {
            const int q = 128 + static_cast<int>(std::lround(v * 127.0));
            mag = std::abs(q - 128);
            offer(c, static_cast<uint8_t>(q));
        }
        c.mags[c.mag_pos] = static_cast<uint8_t>(mag);
        c.mag_pos = (c.mag_pos + 1) % level_window;
    }
}

void advance(void*, uint64_t now_ns) {
    card_state& c = card;
    if (now_ns < c.last_ns) return;
    const uint64_t clk = ns_to_clk(now_ns);
    if (c.running) {
        const uint64_t due = (clk - c.anchor) / c.t[0].n;
        while (c.ticks < due) {
            const size_t k = static_cast<size_t>(std::min<uint64_t>(due - c.ticks, chunk));
            if (sampling(c)) convert(c, k);
            c.ticks += k;
        }
    }
    c.last_ns = now_ns;
    c.last_clk = clk;
}

// The time of the sample that will make the buffer counter expire, if every byte until then is
// taken; a later expiry (bytes refused) is simply found on the next look.
uint64_t next_event(void*) {
    const card_state& c = card;
    if (!c.running || !sampling(c) || !(c.channel & ch_dma) || !counting(c) ||
        !dma_ready(c.opt.dma))
        return UINT64_MAX;
    const uint64_t per_sample = (c.samplesize & size_16bit) ? 2 : 1;
    const uint64_t samples = (c.remaining + per_sample - 1) / per_sample;
    return clk_to_ns(c.anchor + (c.ticks + samples) * c.t[0].n);
}

uint16_t current_count(const card_state& c, int i) {
    const counter& t = c.t[i];
    if (i == 1) return static_cast<uint16_t>(c.remaining);
    if (i == 0 && c.running) return static_cast<uint16_t>(t.n - (c.last_clk - c.anchor) % t.n);
    return static_cast<uint16_t>(t.n);
}

void load(card_state& c, int i, uint16_t value) {
    counter& t = c.t[i];
    const bool was_counting = t.loaded;
    if (value == 0) {
        t.n = t.bcd ? 10000 : 65536;
    } else {
        t.n = t.bcd ? std::max<uint32_t>(1, from_bcd(value)) : value;
    }
    t.loaded = true;
    if (i == 0) {
        if (c.running) {
            c.anchor = c.last_clk;
            c.ticks = 0;
        }
        if (c.input) c.input->set_rate(static_cast<double>(card_timer_clock) / t.n);
        update_clock(c);
    } else if (i == 1) {
        // A periodic mode finishes the period under way before a rewritten count takes over;
        // the first count after a control word, and any count in the one-shot modes, starts now.
        const bool periodic = t.mode == 2 || t.mode == 3;
        if (!was_counting || !periodic) c.remaining = t.n;
    }
}

void counter_write(card_state& c, int i, uint8_t v) {
    counter& t = c.t[i];
    switch (t.rw) {
        case 1:
            load(c, i, v);
            break;
        case 2:
            load(c, i, static_cast<uint16_t>(v << 8));
            break;
        default:
            if (!t.write_high) {
                // The first byte of a two-byte count changes nothing yet, except in mode 0,
                // where it stops the count until the second byte arrives.
                t.pending_low = v;
                t.write_high = true;
                if (t.mode == 0 && t.loaded) {
                    t.loaded = false;
                    if (i == 0) update_clock(c);
                }
            } else {
                t.write_high = false;
                load(c, i, static_cast<uint16_t>(t.pending_low | (v << 8)));
            }
            break;
    }
}

uint8_t counter_read(card_state& c, int i) {
    counter& t = c.t[i];
    const uint16_t v = t.latched ? t.latch : current_count(c, i);
    uint8_t out;
    if (t.rw == 1) {
        out = static_cast<uint8_t>(v & 0xFF);
        t.latched = false;
    } else if (t.rw == 2) {
        out = static_cast<uint8_t>(v >> 8);
        t.latched = false;
    } else {
        out = static_cast<uint8_t>(t.read_high ? v >> 8 : v & 0xFF);
        if (t.read_high) t.latched = false;
        t.read_high = !t.read_high;
    }
    return out;
}

void control_write(card_state& c, uint8_t v) {
    const int i = v >> 6;
    if (i == 3) return;  // read-back command: not decoded
    counter& t = c.t[i];
    const uint8_t rw = (v >> 4) & 3;
    if (rw == 0) {
        if (!t.latched) {
            t.latch = current_count(c, i);
            t.latched = true;
            t.read_high = false;
        }
        return;
    }
    t.rw = rw;
    t.mode = (v >> 1) & 7;
    if (t.mode > 5) t.mode -= 4;
    t.bcd = v & 1;
    // A control word leaves the counter without a count until one is written.
    t.loaded = false;
    t.write_high = false;
    t.read_high = false;
    t.latched = false;
    if (i == 0) update_clock(c);
}

void filter_write(card_state& c, uint8_t v) {
    const bool opens = !(c.filter & gate_buffer_counter) && (v & gate_buffer_counter);
    c.filter = v;
    // In rate-generator mode a rising gate starts the count over.
    if (opens && c.t[1].loaded) c.remaining = c.t[1].n;
    update_clock(c);
}

uint8_t level(const card_state& c) {
    int peak = 0;
    for (uint8_t m : c.mags) peak = std::max<int>(peak, m);
    return static_cast<uint8_t>(std::min(255, 128 + peak));
}

uint8_t port_read(void*, uint16_t port) {
    card_state& c = card;
    switch (port) {
        case p_status: return c.status;
        case p_filter: return c.filter;
        case p_intctl: return c.intctl;
        case p_pcmdata: return c.pcmdata;
        case p_channel: return c.channel;
        case p_timer0: return counter_read(c, 0);
        case p_timer1: return c.samplesize;
        case p_timer2: return counter_read(c, 2);
        case p_level_left:
        case p_level_right: return level(c);
        default: return 0xFF;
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
            counter_write(c, 0, v);
            break;
        case p_timer1:
            c.samplesize = v;
            counter_write(c, 1, v);
            break;
        case p_timer2:
            counter_write(c, 2, v);
            break;
        case p_timerctl:
            control_write(c, v);
            break;
        default:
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
    card.last_clk = ns_to_clk(card.last_ns);
    claim_ports();
    clock_add(clocked_device{&advance, &next_event, &card});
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
