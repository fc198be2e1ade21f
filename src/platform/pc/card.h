// The sound card: its register file, its 8254 interval timer (pit8254.h), an anti-aliasing
// filter and a converter fed by an audio input. It decodes these ports:
//   0x0B89 interrupt status (read; any write clears every pending bit)
//   0x0B8A filter control: filter code (0x1F), audio output (0x20), sample-clock gate (0x40),
//          buffer-counter gate (0x80)
//   0x0B8B interrupt control: buffer interrupt enable (0x08)
//   0x0F88 PCM data (stored only)
//   0x0F8A channel control: DAC/ADC direction (0x10, clear to capture), mono (0x20),
//          PCM enable (0x40), DMA enable (0x80)
//   0x1388 / 0x1389 / 0x138A timer counters 0 / 1 / 2, 0x138B timer control word
//   0x1389 is also the sample-size register: a write goes to both it and counter 1's data port
//          (so a lone byte there leaves a two-byte count alone, as on an 8254), and the register
//          keeps the last byte written there, count bytes included; a read returns it. 16-bit
//          samples when 0x04 is set.
//   0x2388 / 0x2389 input level: 128 + the peak magnitude, in 8-bit steps, of the last 32 samples
//
// Counter 0 is the sample clock: one sample per period while its gate is open and a count is
// loaded. A sample is converted only while PCM is enabled and the direction is capture; it is
// one byte (8-bit unsigned) or two (16-bit signed, low byte first), each offered to the DMA
// controller while DMA is enabled. Counter 1 counts the bytes the DMA controller takes while its
// gate is open; every `count` bytes it sets the buffer bit in the status register (a count
// rewritten while it runs takes over when the period under way ends, as on an 8254). The card's
// IRQ line goes up when the buffer bit is set and its interrupt is enabled. A sample that does
// not fit sets the clip bit. Nothing else happens: no gate, no samples; no enable, no interrupt.
//
// The filter code selects the cut-off of a low-pass the input passes before it is converted:
// 0x01 17897 Hz, 0x02 15000 Hz, 0x09 11900 Hz, 0x11 8900 Hz, 0x19 5965 Hz, 0x04 2980 Hz (any
// other code: no filter). See lowpass.h for how it behaves at cut-offs beyond the sample rate's
// band.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

// What the card's converter hears: samples at full scale +-1.0, pulled at the sample clock's
// rate. Implemented by the host's audio inputs.
class card_input {
  public:
    virtual ~card_input() = default;
    // The sample clock now runs at `hz` (the timer's input clock divided by its count): the
    // samples read from here on are taken at this rate.
    virtual void set_rate(double hz) = 0;
    // The sample clock starts again after a stop: a live input forgets what it heard meanwhile.
    virtual void start() {}
    // The next `n` samples; silence once the input has ended.
    virtual void read(float* out, size_t n) = 0;
    // Whether look_ahead can show anything (an input that cannot is read as the clock ticks and
    // never asked).
    virtual bool shows_ahead() const { return false; }
    // Up to `n` of the samples the next reads will hand out, those that are there already, at
    // `at` (valid until the next call on the input), without taking them and without waiting;
    // 0 when there are none or the input cannot tell. The card converts what it can see ahead
    // in runs longer than the program's polls.
    virtual size_t look_ahead(const float*& at, size_t n) {
        (void)at;
        (void)n;
        return 0;
    }
    // Takes the next `n` samples, which were looked at, as a read of them would.
    virtual void skip(size_t n) {
        float scratch[256];
        while (n > 0) {
            const size_t k = n < 256 ? n : 256;
            read(scratch, k);
            n -= k;
        }
    }
};

// The card's ports (see above).
constexpr uint16_t card_port_status = 0x0B89;
constexpr uint16_t card_port_filter = 0x0B8A;
constexpr uint16_t card_port_intctl = 0x0B8B;
constexpr uint16_t card_port_pcmdata = 0x0F88;
constexpr uint16_t card_port_channel = 0x0F8A;
constexpr uint16_t card_port_timer0 = 0x1388;
constexpr uint16_t card_port_timer1 = 0x1389;  // also the sample-size register
constexpr uint16_t card_port_timer2 = 0x138A;
constexpr uint16_t card_port_timerctl = 0x138B;
constexpr uint16_t card_port_level_left = 0x2388;
constexpr uint16_t card_port_level_right = 0x2389;

constexpr uint32_t card_timer_clock = 1193180;  // Hz, the interval timer's input clock
// The sample clock's count at the program's default rate (1193180 div 16000) and the rate it
// gives, the card's sample rate at start-up: 16124.05 Hz, a period of 74 timer ticks.
constexpr uint16_t card_default_count = 74;
constexpr double card_default_rate_hz = static_cast<double>(card_timer_clock) / card_default_count;

// What the card's registers hold at power-on, after its resident driver initialised it.
constexpr uint8_t card_poweron_filter = 0x21;   // widest filter, audio output on, gates closed
constexpr uint8_t card_poweron_channel = 0x09;  // left to left, right to right, PCM off

// The DMA channel and interrupt line the card is jumpered for unless told otherwise.
constexpr int card_default_dma = 1;
constexpr int card_default_irq = 10;

struct card_options {
    int dma = card_default_dma;  // DMA channel the card requests transfers on
    int irq = card_default_irq;  // interrupt line it raises
};

// Puts the card on the bus and on the clock. `input` may be null (silence); it must outlive the
// card. Call after the machine's reset; a second install replaces the first.
void card_install(const card_options& opt, card_input* input);
void card_remove();

}  // namespace pc
