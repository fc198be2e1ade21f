#include "platform/pc/card.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    bool looks = false;  // the input can show its samples ahead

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

// Samples converted ahead of the sample clock from what the input shows (card_input::look_ahead),
// so that the converter runs over hundreds of samples at a time. A sample counts as converted
// when its tick comes, as ever: the level port reads the run's magnitudes at the tick the clock
// has reached, and the run's bytes go to the DMA controller, and its clipping to the status,
// when anyone could see them (an access to memory or to the DMA controller, a read of the
// card's other ports, the buffer counter's expiry; see catch_up in clock.h). The input gives up
// the samples only as they are handed over; a change of what the conversion depends on (a
// register written, the mixer's level) drops the rest of the run, and its samples are
// converted again as they come.
constexpr size_t ahead_max = 2048;
struct ahead_run {
    bool on = false;
    uint64_t first = 0;     // the run's first sample, counted as card_state::ticks is
    uint64_t end = 0;       // one past its last
    uint64_t end_ns = 0;    // when the tick of sample `end` comes: the run is used up
    double gain = 0.0;      // the mixer's factor it was converted with
    bool any_clip = false;  // some sample of it did not fit
    lowpass filter_before;  // the filter as it stood before the run's first sample
    float raw[ahead_max];   // the input's samples (a filtered run is run again up to its stop)
    uint8_t bytes[2 * ahead_max];
    uint8_t mags[level_window + ahead_max];  // the level window before the run, then the run's
    uint8_t clips[ahead_max];
    uint8_t peaks[ahead_max + 1];  // the level window's peak with the ticks of 0 .. n samples come
    double per_clock = 0.0;        // 1 / the sample clock's period in timer clocks
    uint8_t level = 0;             // the level port's last answer, which holds until
    uint64_t level_until_ns = 0;   // the tick at which the peak changes
};
ahead_run ahead;
bool catching_up = false;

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

// A sample within the full scale as the card's bytes, and its magnitude for the level port.
template <bool wide>
[[gnu::always_inline]] inline void store_one(double v, uint8_t* bytes, uint8_t& mag) {
    if constexpr (wide) {
        const int s = round_half_away(v * 32767.0);
        mag = static_cast<uint8_t>(std::abs(s) >> 8);
        const uint16_t u = static_cast<uint16_t>(s);
        bytes[0] = static_cast<uint8_t>(u & 0xFF);
        bytes[1] = static_cast<uint8_t>(u >> 8);
    } else {
        const int q = round_half_away(v * 127.0);
        mag = static_cast<uint8_t>(std::abs(q));
        bytes[0] = static_cast<uint8_t>(128 + q);
    }
}

constexpr uint64_t sign_bit = uint64_t{1} << 63;
constexpr uint64_t one_bits = 0x3FF0000000000000;  // 1.0

// One sample through the converter: its bytes, its magnitude for the level port and whether it
// clipped. NaN from a broken input is silence; an infinite sample is merely far out of range.
// Neither may reach the filter, which would hold it for good. Unfiltered, either makes the
// product fail the full-scale test, so a finite sample within it is tested once.
template <bool wide, bool filtered>
[[gnu::always_inline]] inline bool convert_one(lowpass& filter, float sample, double gain, uint8_t* bytes,
                                               uint8_t& mag) {
    double x = static_cast<double>(sample);
    double v;
    if constexpr (filtered) {
        if (!finite(x)) x = tame(x);
        v = filter.step(x) * gain;
    } else {
        v = x * gain;
    }
    bool clip = false;
    if (!(std::fabs(v) <= 1.0)) {
        if constexpr (!filtered) {
            if (!finite(x)) v = tame(x) * gain;
        }
        if (!(std::fabs(v) <= 1.0)) {
            clip = true;
            v = std::clamp(v, -1.0, 1.0);
        }
    }
    store_one<wide>(v, bytes, mag);
    return clip;
}

// The converter's loop for one sample size and filter setting (fixed for a run of samples),
// so that the loop asks neither per sample. Each sample's own tests are one comparison each in
// the usual case: a finite sample, within the full scale. Gives each sample's bytes, its
// magnitude for the level port and whether it clipped; true when any did. Unfiltered, the
// samples go a group at a time: a group wholly within the full scale (the usual case, and no
// NaN there) takes none of the tests' branches and runs in vectors, each sample's arithmetic
// as it is one by one; any other group goes one by one.
template <bool wide, bool filtered>
[[gnu::always_inline]] inline bool quantise(lowpass& filter, const float* in, size_t n, double gain, uint8_t* bytes,
                                            uint8_t* mags, uint8_t* clips) {
    constexpr size_t width = wide ? 2 : 1;
    constexpr size_t group = 32;
    bool clipped = false;
    size_t i = 0;
    if constexpr (!filtered) {
        for (; i + group <= n; i += group) {
            // |v| at most 1 as the bits of v without its sign, as a whole number, at most 1's:
            // true of no NaN and no infinity.
            uint64_t outside = 0;
            for (size_t k = 0; k < group; ++k) {
                const auto bits = std::bit_cast<uint64_t>(static_cast<double>(in[i + k]) * gain);
                outside |= (bits & ~sign_bit) > one_bits ? 1 : 0;
            }
            if (outside == 0) {
                for (size_t k = 0; k < group; ++k) {
                    store_one<wide>(static_cast<double>(in[i + k]) * gain, bytes + width * (i + k), mags[i + k]);
                    clips[i + k] = 0;
                }
            } else {
                for (size_t k = 0; k < group; ++k) {
                    const bool clip =
                        convert_one<wide, false>(filter, in[i + k], gain, bytes + width * (i + k), mags[i + k]);
                    clipped |= clip;
                    clips[i + k] = clip;
                }
            }
        }
    }
    for (; i < n; ++i) {
        const bool clip = convert_one<wide, filtered>(filter, in[i], gain, bytes + width * i, mags[i]);
        clipped |= clip;
        clips[i] = clip;
    }
    return clipped;
}

template <bool wide, bool filtered>
bool quantise_plain(lowpass& filter, const float* in, size_t n, double gain, uint8_t* bytes, uint8_t* mags,
                    uint8_t* clips) {
    return quantise<wide, filtered>(filter, in, n, gain, bytes, mags, clips);
}
#if defined(__x86_64__) && defined(__GNUC__)
// The unfiltered groups in vectors of four doubles (AVX2), where the processor has them: the
// same operations on each sample, so the same bytes.
template <bool wide>
__attribute__((target("avx2"))) bool quantise_avx2(lowpass& filter, const float* in, size_t n, double gain,
                                                   uint8_t* bytes, uint8_t* mags, uint8_t* clips) {
    return quantise<wide, false>(filter, in, n, gain, bytes, mags, clips);
}
template <bool wide>
bool quantise_unfiltered(lowpass& filter, const float* in, size_t n, double gain, uint8_t* bytes, uint8_t* mags,
                         uint8_t* clips) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? quantise_avx2<wide>(filter, in, n, gain, bytes, mags, clips)
                : quantise_plain<wide, false>(filter, in, n, gain, bytes, mags, clips);
}
#else
template <bool wide>
bool quantise_unfiltered(lowpass& filter, const float* in, size_t n, double gain, uint8_t* bytes, uint8_t* mags,
                         uint8_t* clips) {
    return quantise_plain<wide, false>(filter, in, n, gain, bytes, mags, clips);
}
#endif

// Converts `n` samples of `in` with the card's sample size, filter and the mixer's level at
// `gain`; true when one clipped.
bool quantise_run(card_state& c, const float* in, size_t n, double gain, uint8_t* bytes, uint8_t* mags,
                  uint8_t* clips) {
    const bool wide = c.samplesize & size_16bit;
    // A filter at or above half the rate passes every sample unchanged.
    if (c.filter_stage.transparent())
        return wide ? quantise_unfiltered<true>(c.filter_stage, in, n, gain, bytes, mags, clips)
                    : quantise_unfiltered<false>(c.filter_stage, in, n, gain, bytes, mags, clips);
    return wide ? quantise_plain<true, true>(c.filter_stage, in, n, gain, bytes, mags, clips)
                : quantise_plain<false, true>(c.filter_stage, in, n, gain, bytes, mags, clips);
}

void keep_magnitudes(card_state& c, const uint8_t* mags, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        c.mags[c.mag_pos] = mags[i];
        c.mag_pos = (c.mag_pos + 1) % level_window;
    }
}

// Converts `n` samples (at most `chunk`) as their ticks come. The bytes of the run are offered
// to the DMA controller together: nothing the controller or the buffer counter does depends on
// the samples between two bytes, and they stop taking exactly where byte-by-byte offers would.
void convert(card_state& c, size_t n) {
    float in[chunk];
    if (c.input) {
        c.input->read(in, n);
    } else {
        std::fill(in, in + n, 0.0f);
    }
    uint8_t bytes[2 * chunk], mags[chunk], clips[chunk];
    if (quantise_run(c, in, n, mixer_capture_gain(), bytes, mags, clips)) c.status |= stat_clip;
    keep_magnitudes(c, mags, n);
    const bool wide = c.samplesize & size_16bit;
    if (c.channel & ch_dma) count_bytes(c, dma_transfer_bytes(c.opt.dma, bytes, wide ? 2 * n : n));
}

size_t sample_bytes(const card_state& c) { return (c.samplesize & size_16bit) ? 2 : 1; }

// The time of a sample-clock tick.
uint64_t tick_time_ns(const card_state& c, uint64_t tick) { return clk_to_ns(c.anchor + tick * c.timer.count(0)); }

// Samples converted ahead: the run's bytes from the first not yet handed over up to `to` go
// to the DMA controller, its clipping to the status, and the input gives them up.
void hand_over(card_state& c, uint64_t to) {
    const size_t k = static_cast<size_t>(to - c.ticks);
    const size_t at = static_cast<size_t>(c.ticks - ahead.first);
    c.input->skip(k);
    if (ahead.any_clip && std::memchr(ahead.clips + at, 1, k)) c.status |= stat_clip;
    const size_t w = sample_bytes(c);
    if (c.channel & ch_dma) count_bytes(c, dma_transfer_bytes(c.opt.dma, ahead.bytes + at * w, k * w));
    c.ticks = to;
}

// Ends the run where the sample clock stands: the level window and the filter are left as
// converting its samples up to there one by one would have left them, and the rest of it is
// forgotten (the input still holds those samples).
void end_run(card_state& c) {
    if (!ahead.on) return;
    ahead.on = false;
    const size_t used = static_cast<size_t>(c.ticks - ahead.first);
    std::memcpy(c.mags, ahead.mags + used, level_window);
    c.mag_pos = 0;
    if (c.ticks == ahead.end || c.filter_stage.transparent()) return;
    c.filter_stage = ahead.filter_before;
    for (size_t i = 0; i < used; ++i) {
        const double x = static_cast<double>(ahead.raw[i]);
        c.filter_stage.step(finite(x) ? x : tame(x));
    }
}

// Converts what the input shows ahead of the sample clock into a new run; false when it shows
// nothing.
bool start_run(card_state& c) {
    const float* at = nullptr;
    const size_t n = c.input->look_ahead(at, ahead_max);
    if (n == 0) return false;
    for (unsigned i = 0; i < level_window; ++i) ahead.mags[i] = c.mags[(c.mag_pos + i) % level_window];
    ahead.filter_before = c.filter_stage;
    if (!c.filter_stage.transparent()) std::copy_n(at, n, ahead.raw);
    ahead.gain = mixer_capture_gain();
    ahead.any_clip = quantise_run(c, at, n, ahead.gain, ahead.bytes, ahead.mags + level_window, ahead.clips);
    // The peak of every window of level_window magnitudes, from peaks of windows half as long.
    uint8_t span[level_window + ahead_max];
    std::copy_n(ahead.mags, n + level_window, span);
    size_t len = n + level_window;
    for (size_t w = 1; w < level_window; w *= 2) {
        len -= w;
        for (size_t i = 0; i < len; ++i) span[i] = std::max(span[i], span[i + w]);
    }
    std::copy_n(span, n + 1, ahead.peaks);
    ahead.per_clock = 1.0 / c.timer.count(0);
    ahead.level_until_ns = 0;
    ahead.first = c.ticks;
    ahead.end = c.ticks + n;
    ahead.end_ns = tick_time_ns(c, ahead.end + 1);
    ahead.on = true;
    return true;
}

// Converts every sample due before `due` (the samples are being taken: sampling() holds).
// A run seen ahead serves as far as it goes; what the input does not show yet is converted as
// it comes, as a live input's always is. A run is kept ahead for the ticks to come.
void convert_to(card_state& c, uint64_t due) {
    if (!c.looks) {
        while (c.ticks < due) {
            const size_t k = static_cast<size_t>(std::min<uint64_t>(due - c.ticks, chunk));
            convert(c, k);
            c.ticks += k;
        }
        return;
    }
    if (ahead.on && ahead.gain != mixer_capture_gain()) end_run(c);
    bool shown = true;  // false once the input showed nothing at this advance
    while (c.ticks < due) {
        if (ahead.on) {
            if (c.ticks < ahead.end) {
                hand_over(c, std::min(due, ahead.end));
                continue;
            }
            end_run(c);
        }
        if (shown && start_run(c)) continue;
        shown = false;
        const size_t k = static_cast<size_t>(std::min<uint64_t>(due - c.ticks, chunk));
        convert(c, k);
        c.ticks += k;
    }
    if (ahead.on && c.ticks == ahead.end) end_run(c);
    if (!ahead.on && shown) start_run(c);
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

// The ticks the sample clock has made by `now_ns`.
uint64_t ticks_by(const card_state& c, uint64_t now_ns) { return (ns_to_clk(now_ns) - c.anchor) / c.timer.count(0); }

// The same within a run converted ahead, asked at every read of the level port: the quotient is
// guessed in floating point and put right, which takes less than a division.
uint64_t ticks_in_run(const card_state& c, uint64_t now_ns) {
    const uint64_t clocks = ns_to_clk(now_ns) - c.anchor;
    const uint64_t period = c.timer.count(0);
    if (clocks >= uint64_t{1} << 52) return clocks / period;
    auto t = static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(clocks)) * ahead.per_clock));
    while (t * period > clocks) --t;
    while ((t + 1) * period <= clocks) ++t;
    return t;
}

void advance(void*, uint64_t now_ns) {
    card_state& c = card;
    if (now_ns < c.last_ns) return;
    // Most boundaries fall between two sample-clock ticks.
    if (c.running && now_ns >= next_tick_ns(c)) {
        const uint64_t due = ticks_by(c, now_ns);
        if (sampling(c)) {
            convert_to(c, due);
        } else {
            c.ticks = due;
        }
    }
    c.last_ns = now_ns;
}

// Brings the card's conversion up to the clock's time, for anyone about to look at what it
// changes; the clock is told, as the run kept ahead may have changed.
void catch_up_card() {
    card_state& c = card;
    if (!ahead.on || catching_up || !c.running) return;
    const uint64_t now = clock_now_ns();
    const bool relevelled = ahead.gain != mixer_capture_gain();
    if (now < next_tick_ns(c) && !relevelled) return;
    catching_up = true;
    // The mixer brought the card up to its change: the rest of the run heard the old level.
    if (relevelled) end_run(c);
    advance(&c, now);
    catching_up = false;
    clock_touch();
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

// Until the next tick the card does nothing, or until a run converted ahead is used up; stopped,
// it does nothing at all.
uint64_t idle_until(void*) {
    card_state& c = card;
    if (!c.running) return UINT64_MAX;
    return ahead.on && sampling(c) ? ahead.end_ns : next_tick_ns(c);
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

// The first of v[at + 1 .. n - 1] that differs from v[at] (n if none), eight bytes a step.
size_t same_from(const uint8_t* v, size_t at, size_t n) {
    const uint64_t all = v[at] * uint64_t{0x0101010101010101};
    size_t i = at + 1;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, v + i, 8);
        if (const uint64_t diff = word ^ all; diff != 0) {
            if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(diff) / 8;
            break;
        }
    }
    while (i < n && v[i] == v[at]) ++i;
    return i;
}

// The peak of the last level_window magnitudes: of the samples whose ticks have come, within a
// run converted ahead.
uint8_t level(card_state& c) {
    if (ahead.on) {
        const uint64_t now = clock_now_ns();
        const bool relevelled = ahead.gain != mixer_capture_gain();
        if (now < ahead.level_until_ns && !relevelled) return ahead.level;
        const uint64_t due = ticks_in_run(c, now);
        if (due > ahead.end || relevelled) {
            catch_up_card();
            return level(c);
        }
        // A steady sound keeps its peak for many polls.
        const size_t n = static_cast<size_t>(ahead.end - ahead.first);
        const size_t at = static_cast<size_t>(due - ahead.first);
        const size_t next = same_from(ahead.peaks, at, n + 1);
        ahead.level_until_ns = next <= n ? tick_time_ns(c, ahead.first + next) : ahead.end_ns;
        ahead.level = static_cast<uint8_t>(std::min(255, 128 + ahead.peaks[at]));
        return ahead.level;
    }
    uint8_t peak = 0;
    for (uint8_t m : c.mags) peak = m > peak ? m : peak;
    return static_cast<uint8_t>(std::min(255, 128 + peak));
}

uint8_t port_read(void*, uint16_t port) {
    card_state& c = card;
    if (port != p_level_left && port != p_level_right) catch_up_card();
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
    catch_up_card();
    // What the conversion depends on may change: a run converted ahead ends here.
    if (port != p_status && port != p_intctl && port != p_pcmdata) end_run(c);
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
    card.looks = input && input->shows_ahead();
    card.last_ns = clock_now_ns();
    ahead.on = false;
    catch_up_fn = &catch_up_card;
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
    if (catch_up_fn == &catch_up_card) catch_up_fn = nullptr;
    ahead.on = false;
    if (card.irq_up) pic_lower(card.opt.irq);
    card = card_state{};
    installed = false;
}

}  // namespace pc
