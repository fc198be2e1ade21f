#include "platform/pc/speaker.h"

#include "platform/pc/bus.h"

namespace pc {

namespace {
constexpr uint16_t port_b = 0x61;
constexpr uint8_t speaker_bits = 0x03;  // timer 2 gate, speaker data
}  // namespace

void nosound() { outb(port_b, static_cast<uint8_t>(inb(port_b) & ~speaker_bits)); }

}  // namespace pc
