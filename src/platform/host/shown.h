// Text from outside (file names, device names) as it may be shown on a terminal.
#pragma once
#include <string>

namespace host {

// `text` with every control byte written as \xNN: C0 controls, DEL, the C1 controls (as UTF-8
// or as single bytes) and bytes that are not UTF-8. A terminal takes such bytes as commands, so
// a file name must not reach it raw; printable text, UTF-8 included, stays as it is.
std::string shown(const std::string& text);

}  // namespace host
