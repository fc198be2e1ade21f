// Work that waits on something outside the program (a sound server, a MIDI server), done on a
// thread of its own so that the program's wait for it has an end: a server that stops
// answering holds that thread only.
#pragma once
#include <chrono>
#include <functional>

namespace host {

// Runs `work` on a thread of its own, with every signal blocked there (they are the
// program's), and waits for it at most `limit`, and at most `after_quit` from the moment a
// quit is pending. True when the work is done; false when it was left running: it then owns
// whatever it holds, and the caller must not touch that again.
bool run_bounded(std::function<void()> work, std::chrono::milliseconds limit,
                 std::chrono::milliseconds after_quit);
// Some work was left running: the process should end by _exit once its files are written,
// since exit handlers and destructors could pull things from under it.
bool work_left_running();

}  // namespace host
