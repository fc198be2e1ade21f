// The two cascaded 8259 interrupt controllers: lines 0-7 on vectors 08h-0Fh (ports 0x20/0x21),
// lines 8-15 on vectors 70h-77h (ports 0xA0/0xA1), the second cascaded on line 2 of the first.
#pragma once
#include <cstdint>

namespace pc {

// Ports of the two controllers: the command port (initialisation word 1, operation words 2 and
// 3; reads the request or in-service register) and the data port (the mask register, written
// by operation word 1; after ICW1 it takes initialisation words 2 to 4 first).
constexpr uint16_t pic1_command = 0x20;
constexpr uint16_t pic1_data = 0x21;
constexpr uint16_t pic2_command = 0xA0;
constexpr uint16_t pic2_data = 0xA1;

// End-of-interrupt commands (operation word 2): the non-specific one ends the highest-priority
// line in service; the specific one ends line (value & 7).
constexpr uint8_t pic_eoi = 0x20;
constexpr uint8_t pic_specific_eoi = 0x60;

// The masks a BIOS leaves: lines 0, 1, 2 and 6 (timer, keyboard, cascade, floppy) open on the
// first; lines 9, 12, 13 and 14 open on the second. Line 10, the card's, starts masked.
constexpr uint8_t pic1_poweron_mask = 0xB8;
constexpr uint8_t pic2_poweron_mask = 0x8D;

// Vectors of the lines: 0-7 from 08h, 8-15 from 70h; the second controller sits on line 2.
constexpr uint8_t pic1_vector_base = 0x08;
constexpr uint8_t pic2_vector_base = 0x70;
constexpr int pic_cascade_line = 2;

// Claims the ports and plugs the controllers into the clock's boundaries; masks as a BIOS
// leaves them.
void pic_reset();
void pic_raise(int line);  // a device's request (edge): sets the request bit
void pic_lower(int line);  // withdraws a request not yet taken
// Whether any line has its request bit set. Asked after every port access and at every
// boundary, where nothing is requested almost always, so the question costs no call.
extern bool pic_any_request;
// Delivers the highest-priority unmasked request if the CPU flag allows it; true when something
// was delivered.
bool pic_deliver_requested();

uint8_t pic_mask(int controller);     // 0 first, 1 second
uint8_t pic_request(int controller);  // request register
uint8_t pic_in_service(int controller);
int pic_eoi_count(int controller);  // non-specific end-of-interrupt commands received

}  // namespace pc
