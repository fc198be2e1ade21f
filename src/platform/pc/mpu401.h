// An MPU-401-compatible MIDI interface in UART mode, the MIDI port of the period. It decodes
//   base + 0  data: read the next byte the interface holds (an acknowledge); write a MIDI byte
//             (UART mode only)
//   base + 1  status (read) and command (write)
// Status bit 6 (DRR) is clear when the interface can take a byte, which is always: every byte is
// passed on at once. Bit 7 (DSR) is clear when a byte can be read from the data port. The other
// bits read 1.
// Commands: 0xFF resets the interface (it leaves UART mode, forgets any unread byte and any
// message half written) and acknowledges with 0xFE; 0x3F enters UART mode and acknowledges with
// 0xFE. In UART mode every other command is ignored; out of it, any other command is
// acknowledged and otherwise not carried out (there is no intelligent mode).
// In UART mode the bytes written to the data port are assembled into complete MIDI messages,
// each handed to the sink as soon as its last byte arrives: a channel message with its data
// bytes (running status accepted), a system common message, a system exclusive message from
// 0xF0 through 0xF7, and a real-time byte (0xF8-0xFF) alone, even in the middle of another
// message. Data bytes without a status are dropped, as is a system exclusive message that
// another status byte cuts short. Bytes written out of UART mode are not passed on.
// Its ports are untimed (bus.h): an access to them is no instruction boundary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pc {

constexpr uint16_t mpu401_default_base = 0x330;

constexpr uint8_t mpu401_cmd_reset = 0xFF;
constexpr uint8_t mpu401_cmd_uart = 0x3F;
constexpr uint8_t mpu401_ack = 0xFE;
constexpr uint8_t mpu401_status_drr = 0x40;  // clear: a byte may be written
constexpr uint8_t mpu401_status_dsr = 0x80;  // clear: a byte may be read

// Receives one complete MIDI message: `len` bytes from `msg`, valid during the call only.
using midi_sink = std::function<void(const uint8_t* msg, std::size_t len)>;

// Puts the interface on the bus at `base` and `base` + 1, reset (not in UART mode). Call after
// the machine's reset; a second install replaces the first. Not installed, its ports are
// unclaimed (they read 0xFF and ignore writes).
void mpu401_install(uint16_t base = mpu401_default_base);
void mpu401_remove();

// Where complete messages go (an empty sink drops them). Kept across install and remove.
void mpu401_set_sink(midi_sink sink);

}  // namespace pc
