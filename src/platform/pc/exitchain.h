// The run-time library's end of program: the exit-procedure chain, halt and run-time errors.
#pragma once
#include <cstdint>

namespace pc {

using exit_proc = void (*)();

// The current exit procedure (nullptr when none). A program installs its own by saving the
// current one and storing its own; its procedure puts the saved one back when it runs.
extern exit_proc exitproc;
extern int exitcode;  // the code the program ends with

// Thrown (once the chain has run) to unwind to the platform's entry point.
struct program_end {
    int code;
};

void run_exit_chain();                 // runs exitproc until the chain is empty
[[noreturn]] void halt(int code);      // sets exitcode, runs the chain, ends the program
[[noreturn]] void runerror(int code);  // "Runtime error N" on the error stream, then as halt

// Runs a program's main procedure as the run-time library does: a normal return runs the chain
// with exit code 0; halt and runerror end it early. Returns the exit code.
int run_program(void (*main_proc)());

void exitchain_reset();

}  // namespace pc
