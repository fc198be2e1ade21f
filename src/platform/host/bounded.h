// Work that waits on something outside the program (a sound server, a MIDI server), done on a
// thread of its own so that the program's wait for it has an end: a server that stops
// answering holds that thread only.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace host {

// Runs `work` on a thread of its own, with every signal blocked there (they are the
// program's), and waits for it at most `limit`, and at most `after_quit` from the moment a
// quit is pending. True when the work is done; false when it was left running: it then owns
// whatever it holds, and the caller must not touch that again.
bool run_bounded(std::function<void()> work, std::chrono::milliseconds limit, std::chrono::milliseconds after_quit);
// Opens something through run_bounded, waiting `limit` at most and not at all after a quit:
// `open(error)` gives the object, or null with a one-line reason in `error`. Null with
// `waited_out` set when the wait ended first; what the open makes after that is never used,
// nor closed, since its thread holds it.
template <class T, class Open>
std::unique_ptr<T> open_bounded(Open open, std::chrono::milliseconds limit, std::string& error, bool& waited_out) {
    struct opening {
        T* made = nullptr;
        std::string error;
    };
    auto o = std::make_shared<opening>();
    waited_out = !run_bounded([o, open] { o->made = open(o->error).release(); }, limit, std::chrono::milliseconds(0));
    if (waited_out) return nullptr;
    error = o->error;
    return std::unique_ptr<T>(o->made);
}

// Some work was left running: the process should end by _exit once its files are written,
// since exit handlers and destructors could pull things from under it.
bool work_left_running();

}  // namespace host
