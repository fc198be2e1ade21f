/*
 * Sends the mixer its start commands, then gives the settings their first values, with environment
 * variables able to choose the analysis and the output name. The main program runs it before the
 * settings menu and the start of capture, so menu edits replace these values.
 */
#include "driver/settings.h"

#include <cctype>
#include <numbers>
#include <string>

#include "analysis/frame.h"
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "capture/mixer.h"
#include "display/screen.h"
#include "midi/middef.h"
#include "platform/host/dos.h"

namespace {

// The analysis the environment names; the designed one unless it names the pitch analysis.
tanalysis analysis_from_environment() {
    std::string v = host::dos_getenv("MIRELATH_ANALYSIS");
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An unset variable or an unknown name gives the pole analysis.
    return v == analysisname(analysis_pitch) ? analysis_pitch : analysis_poles;
}

}  // namespace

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
    // Needs the three values above first: 8000 * 1.0 / (2 * pi) is about 1273.24.
    rel_to_real = samplerate * rate_error * inv_2pi;
    filteri = 4;
    nbytes = 2;
    npts = 4096;
    nbuf = 128;
    // Whole-number division, 4096 / 128 = 32.
    ndiv = npts / nbuf;
    resetblocks();
    npoles = 4;
    lowest_note_in_view = 50;
    highest_note_in_view = 120;
    // The capture loop's level settles at twice a steady deviation from 128, so a deviation of 8
    // gives 16 and passes.
    vuthreshold = 15.0;
    midi_threshold = 30;
    gain = 0.001;
    tpq = 15;
    resetcounts();
    avgvu = 0.0;
    resetanalysis();
    outfname = "test.mid";
    // A name from outside, as the analysis comes ("-": the standard output).
    if (const std::string named = host::dos_getenv("MIRELATH_OUTPUT"); !named.empty()) outfname = named;
    setwindow();
    analysis = analysis_from_environment();
}
