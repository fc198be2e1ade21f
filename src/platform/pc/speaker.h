// The PC speaker, as the run-time library's sound routines drive it.
#pragma once

namespace pc {

// Switches the speaker off: clears the timer-gate and data bits (0 and 1) of system control
// port B (0x61) by a read-modify-write, as NoSound does on the real machine.
void nosound();

}  // namespace pc
