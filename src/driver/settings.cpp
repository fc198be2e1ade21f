#include "driver/settings.h"

#include <cmath>
#include <numbers>

#include "analysis/lpc.h"
#include "driver/globals.h"
#include "driver/mixer.h"

void setwindow() {
    const int16_t h = nbuf / 2;
    for (int i = 1; i <= nbuf; ++i) wind[i] = 1.0 + std::cos(2.0 * std::numbers::pi * (i - h) / nbuf);
}

void set_defaults() {
    sendpas("SET FM TO 0");
    sendpas("SET PCM TO 0");
    sendpas("SET INT TO 0");
    sendpas("SET EXT TO 0");
    sendpas("TURN MUTE ON");
    sendpas("SET SPEAKER TO 0");
    sendpas("SET MIC TO 70");

    inv_2pi = 1.0 / (2.0 * std::numbers::pi);
    samplerate = 8000;
    rate_error = 1.0;
    rel_to_real = samplerate * rate_error * inv_2pi;
    filteri = 4;
    nbytes = 2;
    npts = 4096;
    nbuf = 128;
    ndiv = npts / nbuf;
    nbuf = npts / ndiv;
    bidx = npts - nbuf;
    bidxr = bidx;
    npoles = 4;
    lowest_note_in_view = 50;
    highest_note_in_view = 120;
    vuthreshold = 15.0;
    midi_threshold = 30;
    gain = 0.001;
    tpq = 15;
    clipped = false;
    lcount = 0;
    mcount = 0;
    for (auto& r : roots) r = Complex{0.0, 0.0};
    avgvu = 0.0;
    flat = 1.0;
    outfname = "test.mid";
    setwindow();
}
