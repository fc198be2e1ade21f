// The value prompts of both menus.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "display/menus.h"
#include "display/numformat.h"
#include "platform/host/console.h"
#include "platform/host/shown.h"

namespace {

bool isblank_char(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The answer to a numeric prompt: blank lines are skipped, the first word of the first line
// that has one is the answer and the rest of that line is dropped. False at end of input.
bool readword(std::string& word) {
    std::string line;
    for (;;) {
        if (!host::con_readln(line)) return false;
        size_t b = 0;
        while (b < line.size() && isblank_char(line[b])) ++b;
        if (b == line.size()) continue;
        size_t e = b;
        while (e < line.size() && !isblank_char(line[e])) ++e;
        word = line.substr(b, e - b);
        return true;
    }
}

// A leading "+" is allowed as the library's reader allows it.
std::string_view unsigned_part(std::string_view w, bool& negative) {
    negative = false;
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
        negative = w[0] == '-';
        w.remove_prefix(1);
    }
    return w;
}

// The whole word must be an integer.
bool parseint(const std::string& word, long long& v) {
    bool negative;
    const std::string_view digits = unsigned_part(word, negative);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return false;
    unsigned long long u = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if (u > 0x7FFFFFFFFFFFFFFFull) return false;
    v = negative ? -static_cast<long long>(u) : static_cast<long long>(u);
    return true;
}

// The whole word must be a decimal number: digits with an optional point and exponent.
bool parsereal(const std::string& word, double& v) {
    bool negative;
    const std::string_view num = unsigned_part(word, negative);
    if (num.empty()) return false;
    const char c0 = num[0];
    if (!((c0 >= '0' && c0 <= '9') || c0 == '.')) return false;  // no "inf", "nan", "0x"
    double u = 0.0;
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), u, std::chars_format::general);
    if (ec != std::errc() || end != num.data() + num.size() || !std::isfinite(u)) return false;
    v = negative ? -u : u;
    return true;
}

void writeprompt(const std::string& old) {
    host::con_write("was:");
    host::con_write(old);
    host::con_write("  enter new:");
}

// Integer prompts share one loop; the value is widened so every bound fits.
template <class T>
void integerchange(T& arg, long long lowest, long long highest, bool (*acceptable)(int16_t)) {
    for (;;) {
        writeprompt(std::to_string(arg));
        std::string word;
        if (!readword(word)) return;
        long long v;
        if (!parseint(word, v) || v < lowest || v > highest) continue;
        if (acceptable && !acceptable(static_cast<int16_t>(v))) continue;
        arg = static_cast<T>(v);
        return;
    }
}

}  // namespace

void rchange(double& arg, double lowest, double highest) {
    for (;;) {
        writeprompt(fmt_exp(arg, 12));
        std::string word;
        if (!readword(word)) return;
        double v;
        if (!parsereal(word, v) || v < lowest || v > highest) continue;
        arg = v;
        return;
    }
}

void ichange(int16_t& arg, int16_t lowest, int16_t highest) { integerchange(arg, lowest, highest, nullptr); }

void ichange(int16_t& arg, int16_t lowest, int16_t highest, bool (*acceptable)(int16_t)) {
    integerchange(arg, lowest, highest, acceptable);
}

void lchange(int32_t& arg, int32_t lowest, int32_t highest) { integerchange(arg, lowest, highest, nullptr); }

void tchange(std::string& args) {
    // A refused line stands in `args` only until the next answer; if none comes, the name
    // must not stay one that was refused (an empty name could never be written).
    const std::string accepted = args;
    do {
        host::con_write("was:");
        // A name's control bytes would be commands to the terminal: shown escaped.
        host::con_write(host::shown(args));
        host::con_writeln("  enter new:");
        std::string line;
        if (!host::con_readln(line)) {
            args = accepted;
            return;
        }
        // The line is taken whole, as typed, also when it is then refused: a name cut short
        // would be another file's.
        args = line;
    } while (args.size() < 2);
}
