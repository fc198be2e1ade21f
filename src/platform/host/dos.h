// DOS services the program uses, on this host: environment, file search along PATH, path
// expansion and splitting, running a child program, the argument count, and raw file output.
// PATH entries are separated by ':' and joined with '/', as DOS separates with ';' and joins
// with '\'.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// "" when not set. "PATH" ends with the program's own folder and its installed data folder,
// when one is set.
std::string dos_getenv(const std::string& name);
// The folder of the program's own files, searched after PATH ("" for none, the default).
void dos_set_program_dir(const std::string& dir);
// The folder that holds the running executable, without a trailing '/' ("" when unknown).
std::string dos_executable_dir();
// Where an installed program's data lies for an executable in `exe_dir`: "/usr/bin" gives
// "/usr/share/mirelath".
std::string installed_data_dir(const std::string& exe_dir);

// Looks for `name` in the current directory and then in each directory of `dirlist` in order;
// the first existing entry that is not a directory is returned (as found), "" when none is.
std::string dos_fsearch(const std::string& name, const std::string& dirlist);

// Full path of `path`, cut to at most the host's path length (PATH_MAX - 1 characters).
std::string dos_fexpand(const std::string& path);

// Splits a path into directory (with its trailing '/'), name and extension (with its dot).
void dos_fsplit(const std::string& path, std::string& dir, std::string& name, std::string& ext);

// Runs `path` as a child program with `cmdline` as its command line (passed as its arguments
// word by word, no shell) and waits for it to end. Returns the DOS error code: 0 when it ran,
// 2 when the file cannot be found, 5 when access is denied, 8 when there is not enough memory.
int dos_exec(const std::string& path, const std::string& cmdline);
int dos_exitcode_of_last_exec();
// Extra environment given to every child (the card's mixer link).
void dos_set_child_env(const std::string& name, const std::string& value);

// The program's command-line arguments, after the platform has taken its own options off.
void dos_set_args(const std::vector<std::string>& args);
int dos_paramcount();
std::string dos_paramstr(int i);

// Raw output files. Results are operating-system error codes (errno values), 0 for success.
struct dosfile {
    int fd = -1;
};
int dos_rewrite(dosfile& f, const std::string& name);  // create or truncate, for writing
int dos_blockwrite(dosfile& f, const void* buf, uint32_t count, uint32_t& written);
// All `count` bytes, in calls of at most 4096 bytes; a call that stores nothing is a full disk
// (ENOSPC), never retried for ever.
int dos_blockwrite_all(dosfile& f, const void* buf, uint32_t count);
int dos_close(dosfile& f);
int dos_rename(const std::string& from, const std::string& to);
int dos_erase(const std::string& name);
bool dos_exists(const std::string& name);
std::string dos_errortext(int code);  // the operating system's text for an error code

// A file written in the place of `target`, so that a failed write leaves what was there as it
// was: the bytes go to a private file of a name of its own, created beside the target (never
// through a link), which dos_commit puts in the target's place. A target that is a symlink
// has the file it points to replaced, not the link. A target that exists and is not a regular
// file (a device, a pipe) is written in place and never replaced, and so is "-", the standard
// output.
struct dosreplacement {
    dosfile file;        // write with dos_blockwrite
    std::string temp;    // the private file; "" when writing in place
    std::string target;  // what is written or replaced (a symlink's destination)
    unsigned mode = 0;   // permissions the file gets: the old file's, or new ones under umask
};
int dos_rewrite_beside(dosreplacement& r, const std::string& target);
int dos_commit(dosreplacement& r);    // closes, then puts the file in place
void dos_discard(dosreplacement& r);  // closes and removes the private file
// Whether `target` can be written as dos_rewrite_beside writes it, found out without touching
// what lies there: 0, or the error the write would meet (EISDIR for a folder, ENAMETOOLONG for
// a name longer than its folder takes, the folder's own error when it is missing, read-only or
// closed to us).
int dos_cancreate(const std::string& target);
// A new empty file of a name of its own in the temporary folder (TMPDIR, else /tmp): `prefix`,
// six characters and `suffix`. Its name goes to `name`; the result is an error code.
int dos_createtemp(const std::string& prefix, const std::string& suffix, std::string& name);
// Standard output carries a file: children's own output goes to the error stream instead.
void dos_stdout_taken();

// Tests: makes the next writes fail (0 = off). `after_bytes` lets that many bytes through first;
// `short_writes` makes each call store nothing (a full disk).
void dos_fail_writes(int code, uint32_t after_bytes = 0, bool store_nothing = false);

}  // namespace host
