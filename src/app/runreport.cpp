#include "app/runreport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/host/console.h"
#include "platform/pc/clock.h"
#include "platform/pc/heap.h"

namespace host {

namespace {

double total_seconds = 0.0;
bool shown = false;
std::chrono::steady_clock::time_point last_draw;
unsigned boundaries_unglanced = 0;

bool finished = false;

std::string notes(int32_t n) { return std::to_string(n) + (n == 1 ? " note" : " notes"); }

void draw(void*) {
    if (finished) return;
    if (!host::console_polling_only()) {
        // A menu or a message is on the console: leave the terminal to it.
        progress_clear();
        return;
    }
    // This runs at every instruction boundary, several per pass of the capture loop: asking
    // the time at each would cost a virtual-time run a good part of its time, for a line
    // drawn four times a second.
    constexpr unsigned boundaries_per_glance = 64;
    if (++boundaries_unglanced < boundaries_per_glance) return;
    boundaries_unglanced = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw < std::chrono::milliseconds(250)) return;
    last_draw = now;
    const double at = static_cast<double>(pc::clock_now_ns()) / 1e9;
    char line[160];
    if (total_seconds > 0) {
        const double pos = at < total_seconds ? at : total_seconds;
        std::snprintf(line, sizeof line, "\r%7.1f s of %.1f s (%3.0f%%), %s ", pos, total_seconds,
                      100.0 * pos / total_seconds, notes(figures.noteons).c_str());
    } else {
        std::snprintf(line, sizeof line, "\r%7.1f s, %s ", at, notes(figures.noteons).c_str());
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    shown = true;
}

}  // namespace

void progress_start(double seconds) {
    total_seconds = seconds;
    finished = false;
    if (!isatty(STDERR_FILENO)) return;
    last_draw = std::chrono::steady_clock::now();
    boundaries_unglanced = 0;
    pc::boundary_hook(&draw, &total_seconds);
    host::console_set_output_hook(&progress_clear);
}

void progress_clear() {
    if (!shown) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown = false;
}

void progress_finish() {
    progress_clear();
    finished = true;
}

std::string run_summary(int exit_code, const run_figures& f) {
    const long long skipped = f.blocks_counted - f.blocks_taken;
    char line[512];
    std::snprintf(line, sizeof line,
                  "mirelath: %lld blocks counted, %lld analysed, %lld skipped; %d note-on%s; "
                  "event memory %d of %u heap bytes%s; ",
                  static_cast<long long>(f.blocks_counted), static_cast<long long>(f.blocks_analysed),
                  skipped < 0 ? 0LL : skipped, f.noteons, f.noteons == 1 ? "" : "s", f.event_bytes, pc::heap_size(),
                  f.ran_out ? " (ran out: recording stopped early, give more with --heap BYTES)" : "");
    // Names may be as long as the host allows: they are not cut to the line's buffer.
    std::string summary = line;
    const std::string file = f.file == "-" ? "standard output" : f.file;
    if (f.wrote) {
        summary += "wrote " + file;
    } else if (!f.rescued.empty()) {
        summary += "could not write " + file + ", kept the recording in " + f.rescued;
    } else {
        summary += exit_code == 0 ? "no file written" : "no file written (failed)";
    }
    if (f.blocks_taken > 0 && f.blocks_analysed == 0) {
        char gate[200];
        std::snprintf(gate, sizeof gate,
                      "; no block passed the level gate: the input's level reached %.1f, the gate is "
                      "%g (play louder, or lower the gate with T in the live menu)",
                      f.peak_level, f.level_gate);
        summary += gate;
    }
    if (f.input_gain_db != 0.0) {
        std::snprintf(line, sizeof line, "; input gain %+.1f dB", f.input_gain_db);
        summary += line;
    }
    return summary;
}

std::string analysis_hint(const run_figures& f) {
    // The designed analysis gives a note for each strong partial and a new one at each change
    // of the model, so a single instrument or voice comes out as a shower of short notes; a
    // melody, even a fast one, seldom has more than 8 a second.
    constexpr double melody_noteons_per_second = 8.0;
    if (f.poles_seconds < 1.0 || f.poles_noteons <= melody_noteons_per_second * f.poles_seconds) return "";
    char line[256];
    std::snprintf(line, sizeof line,
                  "mirelath: %d note-ons in %.1f s of sound (%.0f a second) are more than a melody "
                  "holds; for one instrument or voice, try --analysis pitch",
                  f.poles_noteons, f.poles_seconds, f.poles_noteons / f.poles_seconds);
    return line;
}

}  // namespace host
