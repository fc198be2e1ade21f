// The card's mixer utility: applies the one command on its command line to the mixer of the
// running emulated card, e.g. "pas.exe SET MIC TO 35". It runs no shell and reads nothing but
// its command line and the environment that names the card (see mixerlink.h).
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/host/mixerlink.h"
#include "platform/pc/mixer.h"

namespace {

// One line, whatever the command line held.
int fail(std::string reason) {
    for (char& c : reason)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    std::fprintf(stderr, "pas: %s\n", reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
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
