#include "midi/mpuout.h"

#include <string>

#include "midi/outputs.h"
#include "platform/host/dos.h"
#include "platform/pc/bus.h"

namespace {

constexpr uint8_t cmpureset = 0xFF;
constexpr uint8_t cmpuuart = 0x3F;
constexpr uint8_t cmpuack = 0xFE;
constexpr uint8_t mmpudrr = 0x40;  // set: the interface cannot take a byte yet
constexpr uint8_t mmpudsr = 0x80;  // set: no byte to read
// An interface answers within microseconds; an absent one never does, and its status port
// reads 0xFF (neither bit ever clears).
constexpr int32_t cmpupolls = 0xFFFF;
// An acknowledge may follow a few bytes already waiting (a real interface in intelligent
// mode sends data of its own).
constexpr int cmpureadsmax = 16;

uint16_t mpubase = 0;  // 0: no interface started

bool waitdrr(uint16_t base) {
    for (int32_t i = 0; i < cmpupolls; ++i)
        if ((pc::inb(static_cast<uint16_t>(base + 1)) & mmpudrr) == 0) return true;
    return false;
}

bool command(uint16_t base, uint8_t cmd) {
    if (!waitdrr(base)) return false;
    pc::outb(static_cast<uint16_t>(base + 1), cmd);
    int reads = 0;
    for (int32_t i = 0; i < cmpupolls; ++i) {
        if (pc::inb(static_cast<uint16_t>(base + 1)) & mmpudsr) continue;
        if (pc::inb(base) == cmpuack) return true;
        if (++reads == cmpureadsmax) return false;
    }
    return false;
}

void sendbyte(uint8_t b) {
    if (!waitdrr(mpubase)) return;  // a byte that cannot go is lost, never waited for forever
    pc::outb(mpubase, b);
}

}  // namespace

uint16_t mpubasefromenv() {
    const std::string v = host::dos_getenv("MIRELATH_MPU");
    if (v.empty() || v.size() > 4) return 0;
    uint16_t base = 0;
    for (char c : v) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return 0;
        }
        base = static_cast<uint16_t>(base * 16 + d);
    }
    return base;
}

bool mpustart(uint16_t base) {
    mpubase = 0;
    if (!command(base, cmpureset)) return false;
    if (!command(base, cmpuuart)) return false;
    mpubase = base;
    return true;
}

void mpuchannelevent(int32_t ltime, uint8_t status, uint8_t data1, uint8_t data2) {
    (void)ltime;  // a live port sends at once
    if (mpubase == 0) return;
    sendbyte(status);
    sendbyte(data1);
    // Program change and channel pressure carry one data byte.
    if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0) sendbyte(data2);
}

void startmpuoutput() {
    removemidioutput(&mpuchannelevent);  // a run before this one in the same process
    mpubase = 0;
    const uint16_t base = mpubasefromenv();
    if (base != 0 && mpustart(base)) addmidioutput({"mpu401", &mpuchannelevent});
}
