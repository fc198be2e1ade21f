/*
 * Gathers a live input's events in memory and writes them out as text in one go. Device callbacks
 * fill a fixed table while the card's reads and start go to a growing list, so the two threads
 * share only the count ncb_. Each list is merged on its own order, which must already be by time.
 */
#include "platform/host/livetrace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace host {

std::unique_ptr<live_recorder> live_recorder::from_environment() {
    const char* p = std::getenv("MIRELATH_LIVE_TRACE");
    if (!p) return nullptr;
    return std::make_unique<live_recorder>(p);
}

live_recorder::live_recorder(std::string path) : path_(std::move(path)) {
    // Sized, not just reserved, because callback() assigns by index.
    cb_.resize(callbacks);
    rd_.reserve(size_t{1} << 16);
}

void live_recorder::device(int rate, size_t frames) {
    rate_ = rate;
    frames_ = frames;
}

long live_recorder::first_loud(const float* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(p[i]) >= loud) return static_cast<long>(i);
    return -1;
}

void live_recorder::callback(uint64_t wall_ns, const float* p, size_t n) {
    const size_t i = ncb_.load(std::memory_order_relaxed);
    // A full table drops later callbacks and keeps the first 65536.
    if (i >= callbacks) return;
    cb_[i] = {wall_ns, 0, n, first_loud(p, n)};
    // Stored after the record is filled; write()'s acquire load then sees whole records.
    ncb_.store(i + 1, std::memory_order_release);
}

void live_recorder::read(uint64_t wall_ns, uint64_t pos, const float* p, size_t n) {
    rd_.push_back({wall_ns, pos, n, first_loud(p, n)});
}

void live_recorder::start(uint64_t wall_ns) { rd_.push_back({wall_ns, 0, 0, started}); }

void live_recorder::write() const {
    std::FILE* f = std::fopen(path_.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "dev %d %zu\n", rate_, frames_);
    const size_t n = ncb_.load(std::memory_order_acquire);
    auto put_callback = [f](const record& r) {
        std::fprintf(f, "cb %llu %zu %ld\n", static_cast<unsigned long long>(r.wall), r.n, r.loud);
    };
    size_t c = 0;
    // Both kinds in the order of their times.
    for (const record& r : rd_) {
        // Ties put the callback first: with callbacks at 10, 20 and 30, a read at 20 follows the
        // first two.
        for (; c < n && cb_[c].wall <= r.wall; ++c) put_callback(cb_[c]);
        if (r.loud == started)
            std::fprintf(f, "st %llu\n", static_cast<unsigned long long>(r.wall));
        else
            std::fprintf(f, "rd %llu %llu %zu %ld\n", static_cast<unsigned long long>(r.wall),
                         static_cast<unsigned long long>(r.pos), r.n, r.loud);
    }
    for (; c < n; ++c) put_callback(cb_[c]);
    std::fclose(f);
}

}  // namespace host
