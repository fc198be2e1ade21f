#include "platform/pc/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace pc {

void (*catch_up_fn)() = nullptr;

namespace {

// With the card's default block of 256 bytes at about 16 kHz (15.9 ms), this step gives the
// capture loop a few dozen passes per block (each pass crosses about four boundaries).
constexpr uint64_t default_step_ns = 125'000;

struct hook {
    void (*fn)(void*);
    void* self;
};

// The interrupt controllers' flag of any request being up, read at every boundary where it is
// almost always down, and their delivery of the highest request the CPU takes.
const bool no_request = false;

}  // namespace

constinit boundary_state boundary_now{.step = default_step_ns, .any_request = &no_request};

namespace {

pacing mode = pacing::virtual_time;
uint64_t& step = boundary_now.step;
uint64_t& poll_step = boundary_now.poll_step;
uint64_t& now = boundary_now.now;
uint64_t& extra_wait = boundary_now.extra_wait;
bool& busy = boundary_now.busy;
std::vector<clocked_device> devices;
// Until when every device would only note the time, learnt after the last pass that advanced
// them; forgotten when a port is written or a device comes or goes.
bool& idle_known = boundary_now.idle_known;
uint64_t& idle_until = boundary_now.idle_until;
uint64_t idle_event = 0;  // the devices' next event, learnt with it
std::vector<hook> hooks;
// The watch's function; its counts are in boundary_now.
struct watch {
    void (*fn)(void*) = nullptr;
    void* self = nullptr;
};
watch watched;

void set_watch(const uint64_t* rung, const uint64_t* heard, unsigned every, watch w) {
    watched = w;
    boundary_now.rung = rung;
    boundary_now.heard = heard;
    boundary_now.every = every;
    boundary_now.since = 0;
    boundary_now.watching = w.fn != nullptr;
}

void set_mode(pacing p) {
    mode = p;
    boundary_now.virtual_time = p == pacing::virtual_time;
}
uint64_t (*source_fn)(void*) = nullptr;
void* source_self = nullptr;
std::chrono::steady_clock::time_point wall_start = std::chrono::steady_clock::now();

uint64_t wall_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall_start).count());
}

const bool*& any_request = boundary_now.any_request;
bool (*deliver_one)() = nullptr;

void deliver_all() {
    while (*any_request && deliver_one()) {
    }
}

// When the devices next act: their next events and the ends of their idle times. A device that
// tells no idle time is advanced at every boundary.
void learn_idle() {
    uint64_t until = UINT64_MAX, event = UINT64_MAX;
    for (const auto& d : devices) {
        if (!d.idle_until_ns) return;
        until = std::min(until, d.idle_until_ns(d.self));
        if (d.next_event_ns) event = std::min(event, d.next_event_ns(d.self));
    }
    idle_until = std::min(until, event);
    idle_event = event;
    idle_known = true;
}

// Brings every device to `target`, stopping at each device event on the way so that the
// interrupts raised are delivered one by one and in order.
void advance_to(uint64_t target) {
    // Most boundaries fall in the devices' idle time: no event is due and advancing them would
    // change nothing but the time they note, which they take from the clock.
    if (idle_known && target < idle_until) {
        now = std::max(now, target);
        deliver_all();
        return;
    }
    // Past the idle time with nothing written since: the devices' next event is the one learnt.
    bool event_known = idle_known;
    idle_known = false;
    for (;;) {
        uint64_t next = UINT64_MAX;
        if (event_known) {
            next = idle_event;
            event_known = false;
        } else {
            for (const auto& d : devices)
                if (d.next_event_ns) next = std::min(next, d.next_event_ns(d.self));
        }
        if (next > target) break;
        now = std::max(now, next);
        for (const auto& d : devices) d.advance(d.self, now);
        deliver_all();
    }
    now = std::max(now, target);
    for (const auto& d : devices) d.advance(d.self, now);
    deliver_all();
    learn_idle();
}

}  // namespace

void clock_add(clocked_device dev) {
    devices.push_back(dev);
    clock_touch();
}

void clock_remove(void* self) {
    std::erase_if(devices, [self](const clocked_device& d) { return d.self == self; });
    std::erase_if(hooks, [self](const hook& h) { return h.self == self; });
    boundary_now.hooked = !hooks.empty();
    if (watched.self == self) set_watch(nullptr, nullptr, 0, watch{});
    clock_touch();
}

void clock_touch() { idle_known = false; }

void clock_set_interrupts(const bool* any, bool (*deliver)()) {
    any_request = any ? any : &no_request;
    deliver_one = deliver;
}

void clock_configure(pacing p, uint64_t step_ns) {
    set_mode(p);
    if (step_ns > 0) step = step_ns;
    wall_start = std::chrono::steady_clock::now() - std::chrono::nanoseconds(now);
}

void clock_set_source(uint64_t (*source)(void*), void* self) {
    source_fn = source;
    source_self = self;
}

pacing clock_pacing() { return mode; }
uint64_t clock_now_ns() { return now; }
uint64_t clock_step_ns() { return step; }

void clock_reset() {
    set_mode(pacing::virtual_time);
    step = default_step_ns;
    poll_step = 0;
    now = 0;
    extra_wait = 0;
    busy = false;
    devices.clear();
    hooks.clear();
    boundary_now.hooked = false;
    set_watch(nullptr, nullptr, 0, watch{});
    idle_known = false;
    source_fn = nullptr;
    source_self = nullptr;
    any_request = &no_request;
    deliver_one = nullptr;
    catch_up_fn = nullptr;
    wall_start = std::chrono::steady_clock::now();
}

void clock_account_wait_ns(uint64_t ns) { extra_wait += ns; }

void boundary_hook(void (*fn)(void*), void* self) {
    hooks.push_back({fn, self});
    boundary_now.hooked = true;
}

void boundary_watch(const uint64_t* rung, const uint64_t* heard, unsigned every, void (*fn)(void*), void* self) {
    set_watch(rung, heard, every, watch{fn, self});
}

void cross_boundary(uint64_t virtual_step) {
    // Devices and interrupt handlers touch ports themselves; those accesses are not boundaries
    // of their own.
    if (busy) return;
    busy = true;
    for (const auto& h : hooks) h.fn(h.self);
    if (watched.fn) {
        boundary_state& b = boundary_now;
        const uint64_t rung = std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(b.rung)).load(std::memory_order_acquire);
        if (rung != *b.heard || ++b.since >= b.every) {
            b.since = 0;
            watched.fn(watched.self);
        }
    }
    uint64_t target;
    if (mode == pacing::virtual_time) {
        target = now + virtual_step + extra_wait;
    } else {
        target = source_fn ? source_fn(source_self) : wall_ns();
    }
    extra_wait = 0;
    advance_to(std::max(target, now));
    busy = false;
}

void deliver_pending() {
    if (busy) return;
    busy = true;
    deliver_all();
    busy = false;
}
void clock_set_poll_step(uint64_t step_ns) { poll_step = step_ns; }

}  // namespace pc
