// MIRELATH_LIVE_TRACE=FILE: when sound arrives from a live input's device and when the card
// reads it, written to FILE at the end, for the latency benchmark to take the live path apart.
// Wall times are the steady clock's nanoseconds. First "dev RATE FRAMES": the device's rate and
// callback length; then a line for each event, in the order of their times:
// "cb WALL_NS FRAMES FIRST_LOUD" for a device callback, "rd WALL_NS POS FRAMES FIRST_LOUD" for a
// read of the card (POS counts the card's samples since it started), "st WALL_NS" when the card
// starts and its count with it; FIRST_LOUD is the index of the first sample of the chunk at or
// above `loud`, or -1.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class live_recorder {
  public:
    static constexpr float loud = 0.02f;
    static constexpr size_t callbacks = size_t{1} << 16;  // the callbacks recorded at most

    // A recorder when MIRELATH_LIVE_TRACE names a file, none otherwise.
    static std::unique_ptr<live_recorder> from_environment();
    explicit live_recorder(std::string path);

    void device(int rate, size_t frames);
    // A device callback's chunk, handed over on the device's thread: it goes to a table made
    // beforehand, so that recording neither allocates nor blocks there.
    void callback(uint64_t wall_ns, const float* p, size_t n);
    // The card's reads and its start, on the program's thread.
    void read(uint64_t wall_ns, uint64_t pos, const float* p, size_t n);
    void start(uint64_t wall_ns);
    // After the device has stopped.
    void write() const;

  private:
    struct record {
        uint64_t wall, pos;
        size_t n;
        long loud;
    };
    static constexpr long started = -2;  // a read record that marks the card's start
    static long first_loud(const float* p, size_t n);

    std::string path_;
    int rate_ = 0;
    size_t frames_ = 0;
    std::vector<record> cb_;
    std::atomic<size_t> ncb_{0};
    std::vector<record> rd_;
};

}  // namespace host
