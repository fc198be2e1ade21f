#include "midi/tempo.h"

#include <string>

#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/middef.h"
#include "platform/host/dos.h"

uint16_t tpq = 0;  // the file's division, with its tempo the length of a tick
bool tempoblock = false;

void readtemposetting() {
    const std::string v = host::dos_getenv("MIRELATH_TEMPO");
    tempoblock = v == "block" || (v != "fixed" && analysis == analysis_pitch);
}

int32_t blocktempo() {
    // The same count the sample clock is programmed with (setrate), and the same buffer count.
    const int64_t interval = static_cast<uint16_t>(master_rate / (int32_t{nbytes} * samplerate));
    const int64_t blockbytes = static_cast<uint16_t>(nbytes * nbuf);
    // A 16-bit sample is two bytes per tick of the sample clock.
    const int64_t ticks = nbytes == 16 ? blockbytes / 2 : blockbytes;
    const int64_t num = int64_t{tpq} * ticks * interval * 1000000;
    return static_cast<int32_t>((2 * num + master_rate) / (2 * int64_t{master_rate}));
}

int32_t filetempo() { return tempoblock ? blocktempo() : cfixedtempo; }
