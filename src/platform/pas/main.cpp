// The card's mixer utility: applies the one command on its command line to the mixer of the
// running emulated card, e.g. "pas.exe SET MIC TO 35". It runs no shell and reads nothing but
// its command line and the environment that names the card (see mixerlink.h).
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/host/mixerlink.h"
#include "platform/pc/mixer.h"

namespace {

// One line, whatever the command line held, and nothing a terminal would take as a command:
// the C0 controls, DEL and the C1 controls become blanks.
int fail(std::string reason) {
    for (char& c : reason) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) c = ' ';
    }
    std::fprintf(stderr, "pas: %s\n", reason.c_str());
    return 1;
}

const char usage[] = R"(usage: pas.exe COMMAND

The mixer utility of the emulated sound card: hands one command to the mixer of the card of the
running mirelath (the one named by MIRELATH_MIXER, which mirelath sets for the programs it
runs, or else the only one running). Case does not matter.

commands:
  SET MIC TO n                        the microphone level, 0 to 100; the captured samples are
                                      scaled by n / 70 (70, the start-up setting, leaves them)
  SET FM|PCM|INT|EXT|SPEAKER TO n     store that source's level, 0 to 100 (none of them feeds
                                      what the card captures)
  TURN MUTE ON, TURN MUTE OFF         mute or unmute the card's output to the speakers
  RESET                               every level 50, MIC 70, mute off

Exit status 0 when the command is on its way to the card; 1, with one line beginning "pas:",
when the command is unknown or malformed or no card is running. It never runs a shell.
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    // The words of the command line joined by single blanks: what reaches the card is short
    // however the words were spaced.
    std::string command;
    for (int i = 1; i < argc; ++i) {
        std::istringstream in(argv[i]);
        for (std::string w; in >> w;) command += (command.empty() ? "" : " ") + w;
    }
    // The card parses the command the same way; checking it here, on a mixer of our own that
    // nobody looks at, lets a bad command be refused before anything reaches the card.
    std::string error;
    if (!pc::mixer_apply(command, error)) return fail(error);
    std::string path;
    if (!host::mixerlink_find(path, error)) return fail(error);
    if (!host::mixerlink_send(path, command, error)) return fail(error);
    return 0;
}
