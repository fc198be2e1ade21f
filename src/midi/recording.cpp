// The start and the end of a recording, shared by the driver and the live menu.
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/middef.h"
#include "midi/outputs.h"
#include "midi/pitchtracking.h"

std::string outfname;

namespace {
constexpr int32_t cmsperq = 35421;
constexpr const char* ctrackname = "mirelathed";
}  // namespace

void newmidifile() {
    startmidifile(mcount, cmsperq, tpq, ctrackname);
    // The last file's closing events ended the pitch analysis' note; the designed tracking
    // keeps its notes as they are.
    if (analysis == analysis_pitch) resetpitchtracking();
}

bool closeandwrite() {
    outalloff(mcount);
    return writemidifile(outfname, mcount);
}
