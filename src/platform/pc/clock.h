// Time in the emulated PC. Devices are advanced to "now" at every instruction boundary the
// platform sees, and the interrupts they raise on the way are delivered in order.
#pragma once
#include <atomic>
#include <cstdint>

namespace pc {

enum class pacing { virtual_time, real_time };

// A device stepped by the clock: advance(now_ns) brings it to `now_ns`. It may raise interrupts
// on the way; `next_event_ns` tells the clock when it next wants to act (UINT64_MAX for never),
// so interrupts come out one at a time and in order. `idle_until_ns`, where given, tells until
// when advancing it would do nothing but note the time, as long as no port is written (a read
// changes nothing a device's time depends on): the boundaries before then leave the devices be.
struct clocked_device {
    void (*advance)(void* self, uint64_t now_ns) = nullptr;
    uint64_t (*next_event_ns)(void* self) = nullptr;
    void* self = nullptr;
    uint64_t (*idle_until_ns)(void* self) = nullptr;
};
void clock_add(clocked_device dev);
void clock_remove(void* self);
// A port was written, or a device's state changed otherwise than by the clock: the devices are
// asked again at the next boundary. The bus calls it on every write.
void clock_touch();

// virtual_time: every boundary advances "now" by `step_ns`.
// real_time: "now" follows `source` (nanoseconds since capture began; for example an audio
// device's sample count or the wall clock); with no source it follows the wall clock.
void clock_configure(pacing p, uint64_t step_ns);
void clock_set_source(uint64_t (*source)(void* self), void* self);
pacing clock_pacing();
uint64_t clock_now_ns();
uint64_t clock_step_ns();

void clock_reset();  // time 0, no devices, no interrupt controllers, virtual pacing with the default step

// The interrupt controllers, as they install themselves: where they keep whether any request
// is up (read at every boundary, where it is almost always down, so it costs no call) and how
// they deliver the highest request the CPU takes (true when one was delivered).
void clock_set_interrupts(const bool* any_request, bool (*deliver_one)());

// What the usual boundary reads: the clock keeps it here so that a boundary in the devices'
// idle time, with no hook to call, no interrupt request up and the watch (below) with nothing
// to hear, is answered where it is crossed rather than in a call. Only the clock writes it.
struct boundary_state {
    uint64_t now = 0;
    uint64_t step = 0;
    uint64_t poll_step = 0;  // 0: the same as `step`
    uint64_t extra_wait = 0;
    uint64_t idle_until = 0;  // with idle_known: until when every device would only note the time
    const bool* any_request = nullptr;
    const uint64_t* rung = nullptr;  // the watch's counts, and its boundaries since it last ran
    const uint64_t* heard = nullptr;
    unsigned every = 0;
    unsigned since = 0;
    bool watching = false;
    bool idle_known = false;
    bool busy = false;
    bool virtual_time = true;
    bool hooked = false;  // any hook to call at every boundary
};
extern boundary_state boundary_now;
void cross_boundary(uint64_t virtual_step);

// True when a boundary advancing virtual time by `s` would do nothing but that and count it
// for the watch; it then does both.
inline bool quick_boundary(uint64_t s) {
    boundary_state& b = boundary_now;
    if (b.busy || b.hooked || !b.virtual_time || !b.idle_known || b.extra_wait || *b.any_request) return false;
    const uint64_t target = b.now + s;
    if (target >= b.idle_until) return false;
    if (b.watching) {
        if (b.since + 1 >= b.every) return false;
        if (std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(b.rung)).load(std::memory_order_acquire) != *b.heard)
            return false;
        ++b.since;
    }
    b.now = target;
    return true;
}

// An instruction boundary: advance time and devices, then deliver pending interrupts while the
// interrupt flag is set. Hooks run here too (the mixer link polls for commands).
inline void boundary() {
    if (!quick_boundary(boundary_now.step)) cross_boundary(boundary_now.step);
}
void boundary_hook(void (*hook)(void* self), void* self);
// A hook with nothing to do at almost every boundary: fn(self) runs at a boundary where the
// count at `rung` (written by another process or thread) differs from the one at `heard`, and
// at the latest at every `every`-th boundary; fn brings *heard up to date. Elsewhere it costs a
// boundary two reads rather than a call. One at a time; clock_remove(self) removes it.
void boundary_watch(const uint64_t* rung, const uint64_t* heard, unsigned every, void (*fn)(void* self), void* self);
// A keyboard poll: a boundary at which virtual time advances by the poll step, which may be
// longer than one instruction's (a call into the BIOS is), so that a device event falls at a
// poll rather than at the instructions between polls. The poll step is the instruction step
// unless set.
inline void boundary_poll() {
    const uint64_t s = boundary_now.poll_step ? boundary_now.poll_step : boundary_now.step;
    if (!quick_boundary(s)) cross_boundary(s);
}
// Delivers the interrupts pending now without advancing time (after an access that unmasked
// one); the handlers' own port accesses are not boundaries of their own.
void deliver_pending();
inline void deliver_interrupts() {
    if (!boundary_now.busy && *boundary_now.any_request) deliver_pending();
}
void clock_set_poll_step(uint64_t step_ns);

// Advances time by an extra amount at the next boundary (a blocking read that took this long).
void clock_account_wait_ns(uint64_t ns);

// A device may do its work in runs, later than the time it stands for, as long as nobody can
// tell: the card converts samples ahead and hands them to the DMA controller when they are
// looked at. It registers here how it brings that work up to now, which every access to memory
// and to the DMA controller's registers asks for first (null: no device lags).
extern void (*catch_up_fn)();
inline void catch_up() {
    if (catch_up_fn) catch_up_fn();
}

}  // namespace pc
