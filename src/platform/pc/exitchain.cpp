#include "platform/pc/exitchain.h"

#include <cstdio>

namespace pc {

exit_proc exitproc = nullptr;
int exitcode = 0;

void run_exit_chain() {
    // Each procedure restores the one it displaced, so taking it off first lets the chain
    // continue with the earlier ones, and a procedure that forgets cannot run twice.
    while (exitproc) {
        exit_proc p = exitproc;
        exitproc = nullptr;
        p();
    }
}

void halt(int code) {
    exitcode = code;
    run_exit_chain();
    throw program_end{exitcode};
}

void runerror(int code) {
    exitcode = code;
    run_exit_chain();
    // The run-time library's own message, part of the program's console text (not a device
    // diagnostic): it goes to the error stream, as the program's output does.
    std::fprintf(stderr, "Runtime error %d at 0000:0000.\n", code);
    throw program_end{exitcode};
}

int run_program(void (*main_proc)()) {
    try {
        exitcode = 0;
        main_proc();
        run_exit_chain();
        return exitcode;
    } catch (const program_end& e) {
        return e.code;
    }
}

void exitchain_reset() {
    exitproc = nullptr;
    exitcode = 0;
}

}  // namespace pc
