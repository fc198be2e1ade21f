// The start and the end of a recording, shared by the driver and the live menu.
#include "capture/capture.h"
#include "midi/middef.h"
#include "midi/outputs.h"

uint16_t tpq = 0;
std::string outfname;

namespace {
constexpr int32_t cmsperq = 35421;
constexpr const char* ctrackname = "mirelathed";
}  // namespace

void newmidifile() { startmidifile(mcount, cmsperq, tpq, ctrackname); }

bool closeandwrite() {
    outalloff(mcount);
    endoftrack(mcount);
    return writemidifile(outfname);
}
