// An 8254 programmable interval timer's programming side: three counters, each with its control
// word (access mode, counting mode, binary or BCD), the byte order of a count's low and high
// halves on write and read, and the latch. What a counter does with its count as time passes is
// its owner's business: the owner is told when a count is loaded or a counter stops for want of
// one, and supplies the current count when the program reads or latches it.
#pragma once
#include <cstdint>

namespace pc {

class pit8254 {
  public:
    // Offsets of the four ports from the timer's base.
    static constexpr uint16_t port_counter0 = 0;
    static constexpr uint16_t port_counter1 = 1;
    static constexpr uint16_t port_counter2 = 2;
    static constexpr uint16_t port_control = 3;

    // Control word fields.
    static constexpr uint8_t ctl_select = 0xC0;  // counter 0, 1, 2; 3 is the read-back command
    static constexpr uint8_t ctl_access = 0x30;  // 0 latch, 1 low byte, 2 high byte, 3 low then high
    static constexpr uint8_t ctl_mode = 0x0E;
    static constexpr uint8_t ctl_bcd = 0x01;

    class owner {
      public:
        virtual ~owner() = default;
        // A count was loaded into `counter` (count() is its value); `was_loaded` tells whether the
        // counter already had one (a rewrite) or had none since its control word.
        virtual void count_loaded(int counter, bool was_loaded) = 0;
        // `counter` no longer has a count: a control word was written, or in mode 0 the first
        // byte of a two-byte count.
        virtual void count_dropped(int counter) = 0;
        // The value the counter's count register holds now, for a read or a latch.
        virtual uint16_t count_now(int counter) = 0;
    };

    explicit pit8254(owner* o) : owner_(o) {}

    void reset();  // as at power-on: every counter low-then-high, mode 0, no count

    // Port access by offset (port_counter0 .. port_control). A read of the control port, and the
    // read-back command, are not decoded (the first reads 0xFF).
    void write(uint16_t offset, uint8_t value);
    uint8_t read(uint16_t offset);

    bool loaded(int counter) const { return c_[counter].loaded; }
    uint32_t count(int counter) const { return c_[counter].n; }  // 1 .. 65536 (10000 in BCD)
    uint8_t mode(int counter) const { return c_[counter].mode; }
    bool periodic(int counter) const { return c_[counter].mode == 2 || c_[counter].mode == 3; }

  private:
    struct counter {
        uint8_t rw = 3;    // 1 low byte only, 2 high byte only, 3 low then high
        uint8_t mode = 0;  // 0 .. 5
        bool bcd = false;
        bool loaded = false;  // a count has been written since the control word
        uint32_t n = 65536;   // the count in use
        bool write_high = false;
        uint8_t pending_low = 0;
        bool read_high = false;
        bool latched = false;
        uint16_t latch = 0;
    };

    void control(uint8_t v);
    void load(int i, uint16_t value);
    void write_count(int i, uint8_t v);
    uint8_t read_count(int i);

    owner* owner_;
    counter c_[3];
};

}  // namespace pc
