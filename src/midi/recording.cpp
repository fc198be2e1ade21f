// The start and the end of a recording, shared by the driver and the live menu.
#include "analysis/pitchframe.h"
#include "capture/capture.h"
#include "midi/middef.h"
#include "midi/outputs.h"
#include "midi/eventchain.h"
#include "midi/pitchtracking.h"
#include "platform/host/console.h"
#include "platform/host/dos.h"
#include "platform/host/shown.h"

std::string outfname;

namespace {
constexpr int32_t cmsperq = 35421;
constexpr const char* ctrackname = "mirelathed";

// The file the last write put on disk, and its note-ons.
bool written = false;
std::string writtenname;
int32_t writtennoteons = 0;
}  // namespace

void forgetwritten() { written = false; }

void newmidifile() {
    startmidifile(mcount, cmsperq, tpq, ctrackname);
    // The last file's closing events ended the pitch analysis' note; the designed tracking
    // keeps its notes as they are.
    if (analysis == analysis_pitch) {
        resetpitchanalysis();
        resetpitchtracking();
    }
}

bool closeandwrite() {
    outalloff(mcount);
    if (!writemidifile(outfname, mcount)) return false;
    written = true;
    writtenname = outfname;
    writtennoteons = midi_stream_noteons();
    return true;
}

bool keepwrittenfile(int32_t& noteons) {
    if (!written || writtenname != outfname || midi_stream_noteons() > 0 || !streamexists()) return false;
    outalloff(mcount);
    releasestream();
    host::con_writeln("no note since \"" + host::shown(outfname) + "\" was written: it is kept as it was");
    noteons = writtennoteons;
    return true;
}

bool rescuemidifile(std::string& where) {
    std::string name;
    const int rc = host::dos_createtemp("mirelath-", ".mid", name);
    if (rc != 0) {
        host::con_writeln("cannot keep the recording in the temporary folder: " + host::dos_errortext(rc) + " (error " +
                          std::to_string(rc) + ")");
        return false;
    }
    if (!writemidifile(name, mcount)) {
        host::dos_erase(name);
        return false;
    }
    host::con_writeln("the recording is kept in \"" + host::shown(name) + "\"");
    where = name;
    return true;
}
