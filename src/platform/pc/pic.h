// The two cascaded 8259 interrupt controllers: lines 0-7 on vectors 08h-0Fh (ports 0x20/0x21),
// lines 8-15 on vectors 70h-77h (ports 0xA0/0xA1), the second cascaded on line 2 of the first.
#pragma once
#include <cstdint>

namespace pc {

void pic_reset();                // claims the ports; masks as a BIOS leaves them (0xB8, 0x8D)
void pic_raise(int line);        // a device's request (edge): sets the request bit
void pic_lower(int line);        // withdraws a request not yet taken
bool pic_deliver_pending();      // delivers the highest-priority unmasked request if the CPU flag
                                 // allows it; true when something was delivered

uint8_t pic_mask(int controller);      // 0 first, 1 second
uint8_t pic_request(int controller);   // request register
uint8_t pic_in_service(int controller);
int pic_eoi_count(int controller);     // non-specific end-of-interrupt commands received

}  // namespace pc
