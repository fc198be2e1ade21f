/*
 * Copies text for display in one pass, keeping printable ASCII and well-formed UTF-8 and turning
 * control bytes and broken sequences into \xNN.
 */
#include "platform/host/shown.h"

#include <cstdint>

namespace host {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none; `cp` its code point.
size_t utf8_length(const std::string& s, size_t at, uint32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    size_t n = 0;
    uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void escape(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

}  // namespace

std::string shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) {
                escape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = utf8_length(text, i, cp);
        // A broken sequence gives up one byte only, so a good character right after it is still
        // kept. The C1 control C2 85 decodes to 0x85 and comes out as \xc2\x85.
        if (n == 0 || cp < 0xA0) {
            // Not UTF-8, or a C1 control: each byte escaped.
            const size_t m = n == 0 ? 1 : n;
            for (size_t k = 0; k < m; ++k) escape(out, static_cast<unsigned char>(text[i + k]));
            i += m;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

}  // namespace host
