/*
 * Hands each diagnostic line to one shared sink or, when none is set, to the error stream, where
 * only warnings are printed.
 */
#include "platform/pc/diag.h"

#include <cstdio>

namespace pc {

namespace {

diag_sink current;

void to_stderr(diag_kind kind, const std::string& line) {
    if (kind == diag_kind::warning) std::fprintf(stderr, "mirelath: warning: %s\n", line.c_str());
}

void emit(diag_kind kind, const std::string& line) {
    if (current) {
        current(kind, line);
    } else {
        to_stderr(kind, line);
    }
}

}  // namespace

void diag_set_sink(diag_sink sink) { current = std::move(sink); }

void diag_warning(const std::string& line) { emit(diag_kind::warning, line); }

void diag_trace(const std::string& line) {
    // Formatting costs more than the access it reports: skip it when nobody listens.
    if (!current) return;
    emit(diag_kind::trace, line);
}

void diag_undecoded_write(const char* device, unsigned port, unsigned value) {
    if (!current) return;
    char buf[96];
    // Only the value's low 8 bits and the port's low 16 are shown, so a value of 0x1234 prints as
    // 0x34; text too long for buf is cut at 95 characters.
    std::snprintf(buf, sizeof buf, "%s: write 0x%02X to port 0x%04X not decoded", device, value & 0xFFu,
                  port & 0xFFFFu);
    emit(diag_kind::trace, buf);
}

}  // namespace pc
