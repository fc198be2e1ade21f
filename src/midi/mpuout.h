// The live MIDI port: an MPU-401-compatible interface in UART mode, a second entry of the
// outputs list beside the file. Every channel event goes out whole, with its status byte (no
// running status: a receiver that joins late, or loses a byte, still reads every event).
#pragma once
#include <cstdint>

constexpr uint16_t cmpudefault = 0x330;

// The interface's base port named by MIRELATH_MPU (hexadecimal, as "330"), or 0 when it is not
// set or names no port.
uint16_t mpubasefromenv();

// Resets the interface at `base` and puts it into UART mode; false when it does not acknowledge
// within a bounded number of status polls (no interface there).
bool mpustart(uint16_t base);

// At start-up: with MIRELATH_MPU set and the interface answering there, the interface becomes
// an entry of the outputs list after the file. Without the setting no port is touched.
void startmpuoutput();

// The outputs-list procedure: one channel event to the interface started last.
void mpuchannelevent(int32_t ltime, uint8_t status, uint8_t data1, uint8_t data2);
