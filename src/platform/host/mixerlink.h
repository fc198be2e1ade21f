// The link between the card's mixer utility (pas.exe, a separate program) and the emulated card
// of a running Mirelath: one Unix datagram socket per running program, named by its process id,
// in a directory private to the user. The running program names its socket in the environment
// of every child it runs; a utility started by hand from another terminal finds the one card
// that is running. Commands are plain text datagrams; nothing is sent back, so a program that
// waits for the utility to end can never be waited on in turn. Beside each socket a small
// shared counter (its "bell", <pid>.bell) is bumped after every command, so that the program's
// check at each instruction boundary is a memory read rather than a system call.
#pragma once
#include <string>
#include <vector>

namespace host {

// The variable that tells a child program which card's mixer to talk to.
inline constexpr const char* mixerlink_env = "MIRELATH_MIXER";

// The user's directory of links: $XDG_RUNTIME_DIR/mirelath when that variable names a
// directory, otherwise /tmp/mirelath-<uid>.
std::string mixerlink_dir();

// ---- the running program's side ----------------------------------------------------------
// Opens this process's socket (creating the directory, mode 0700, when needed; removing links
// left behind by programs that are gone), names it to every child through dos_set_child_env,
// and hooks the clock so that each instruction boundary applies the commands that have arrived
// to the card's mixer. Must be called after the machine's power-on (which clears clock hooks).
// Returns false, with a one-line reason in `error`, when no link can be made; the program then
// runs with the mixer as it stands. Calling it again in the same process does nothing.
bool mixerlink_open(std::string* error = nullptr);
// Removes the socket and the hook. Runs by itself at exit; only the process that opened the
// link removes it (a forked child does not).
void mixerlink_close();
std::string mixerlink_path();  // "" when not open
// Removes this process's socket and bell and nothing else: for a signal's handler on the way to
// the process's death (async-signal-safe; the names were made when the link was opened).
void mixerlink_remove_at_death();
// Applies the commands that have arrived now (the boundary hook does so when the bell has
// rung, and every 1024 boundaries in any case).
void mixerlink_poll();

// ---- the utility's side ------------------------------------------------------------------
// The socket to send to: the one named by MIRELATH_MIXER, or else the only live one in the
// user's directory (removing those left behind). False with a one-line reason when there is no
// card running, or several and none named.
bool mixerlink_find(std::string& path, std::string& error);
// The live sockets in the user's directory, sorted; links left behind are removed.
std::vector<std::string> mixerlink_live();
// Sends one command and rings the card's bell. Waits a short while at most if the card's queue
// is full, never for an answer.
bool mixerlink_send(const std::string& path, const std::string& command, std::string& error);

}  // namespace host
