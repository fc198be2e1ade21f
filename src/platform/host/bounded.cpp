/*
 * Runs a job on its own thread and waits for it until a deadline, which a pending quit can bring
 * nearer. Worker and waiter share a record under a mutex, whose done flag decides between join and
 * detach. A detach also sets a process-wide flag that nothing here clears.
 */
#include "platform/host/bounded.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/console.h"

namespace host {

namespace {

std::atomic<bool> left_running{false};

struct job {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
};

}  // namespace

bool run_bounded(std::function<void()> work, std::chrono::milliseconds limit, std::chrono::milliseconds after_quit) {
    // Shared, so a detached worker can still lock and signal after this function returns.
    auto j = std::make_shared<job>();
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the mask, so signals are blocked before it is created.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread t([j, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> g(j->m);
        j->done = true;
        j->done_cv.notify_one();
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    using clock = std::chrono::steady_clock;
    auto give_up = clock::now() + limit;
    bool quit_seen = false;
    std::unique_lock<std::mutex> lk(j->m);
    while (!j->done) {
        if (!quit_seen && console_quit_pending()) {
            quit_seen = true;
            // The earlier deadline wins: with a limit of 5 s and after_quit 0, a quit seen at 2 s
            // ends the wait there.
            give_up = std::min(give_up, clock::now() + after_quit);
        }
        const auto now = clock::now();
        if (now >= give_up) break;
        // A quit signal does not end a wait on a condition: the wait looks up now and then.
        j->done_cv.wait_for(lk, std::min<clock::duration>(give_up - now, std::chrono::milliseconds(20)));
    }
    const bool done = j->done;
    lk.unlock();
    if (done) {
        t.join();
    } else {
        t.detach();
        left_running = true;
    }
    return done;
}

bool work_left_running() { return left_running; }

}  // namespace host
