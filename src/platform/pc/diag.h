// Diagnostics of the emulated devices: one line each, handed to a sink the platform chooses.
// Warnings are things the operator should know (a card set up in a way the program cannot use);
// trace lines record what a chip was asked to do and does not do (a port write it does not
// decode), for whoever is debugging the program against the emulation. Neither is the program's
// own console text.
#pragma once
#include <functional>
#include <string>

namespace pc {

enum class diag_kind { warning, trace };

using diag_sink = std::function<void(diag_kind kind, const std::string& line)>;

// Routes every diagnostic line to `sink`; an empty sink restores the default, which writes
// warnings to the error stream as "mirelath: warning: LINE" and drops trace lines.
void diag_set_sink(diag_sink sink);

void diag_warning(const std::string& line);
void diag_trace(const std::string& line);

// "DEVICE: write 0xVV to port 0xPPPP not decoded" as a trace line.
void diag_undecoded_write(const char* device, unsigned port, unsigned value);

}  // namespace pc
