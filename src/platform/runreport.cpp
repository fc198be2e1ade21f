/*
 * Draws a live progress line on the error stream and builds the closing summary text. Starting
 * progress hooks the drawing routine into the emulated clock's boundaries, so the line advances as
 * the program runs. A shared flag records whether a line is on screen, and both the drawing
 * routine and the finish call consult it before erasing.
 */
#include "platform/runreport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "driver/globals.h"
#include "driver/runstats.h"
#include "midi/middef.h"
#include "platform/host/console.h"
#include "platform/pc/clock.h"
#include "platform/pc/heap.h"

namespace host {

namespace {

double total_seconds = 0.0;
bool shown = false;
std::chrono::steady_clock::time_point last_draw;

void draw(void*) {
    if (!host::console_polling_only()) {
        // A menu or a message is on the console: leave the terminal to it.
        if (shown) {
            std::fputs("\r\x1b[K", stderr);
            shown = false;
        }
        return;
    }
    // Redraws are limited by host time, while the position shown is emulated time.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw < std::chrono::milliseconds(250)) return;
    last_draw = now;
    const double at = static_cast<double>(pc::clock_now_ns()) / 1e9;
    char line[160];
    if (total_seconds > 0) {
        // Capped so the share stays within 100%: at 12.5 s of a 10 s input it shows 10.0 s.
        const double pos = at < total_seconds ? at : total_seconds;
        std::snprintf(line, sizeof line, "\r%7.1f s of %.1f s (%3.0f%%), %d notes ", pos,
                      total_seconds, 100.0 * pos / total_seconds, midi_noteons_written());
    } else {
        std::snprintf(line, sizeof line, "\r%7.1f s, %d notes ", at, midi_noteons_written());
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    shown = true;
}

}  // namespace

void progress_start(double seconds) {
    total_seconds = seconds;
    if (!isatty(STDERR_FILENO)) return;
    // Counting from now holds the first draw back by at least 250 ms.
    last_draw = std::chrono::steady_clock::now();
    pc::boundary_hook(&draw, &total_seconds);
}

void progress_finish() {
    // Without a drawn line, no escape codes reach a redirected stream.
    if (!shown) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown = false;
}

std::string run_summary(int exit_code, const std::string& outfile, bool wrote_file) {
    // Can go negative, in which case the summary prints 0.
    const long long skipped = blocks_counted - blocks_taken;
    char line[512];
    std::snprintf(line, sizeof line,
                  "mirelath: %lld blocks counted, %lld analysed, %lld skipped; %d note-ons; "
                  "event memory %d of %u heap bytes%s; %s",
                  static_cast<long long>(blocks_counted), static_cast<long long>(blocks_analysed),
                  skipped < 0 ? 0LL : skipped, midi_noteons_written(), midi_peak_stream_bytes(),
                  pc::heap_size(),
                  stop ? " (ran out: recording stopped early, give more with --heap BYTES)" : "",
                  wrote_file ? ("wrote " + outfile).c_str()
                             : (exit_code == 0 ? "no file written" : "no file written (failed)"));
    return line;
}

}  // namespace host
