#include "platform/host/dos.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/pc/clock.h"

extern char** environ;

namespace host {

namespace {

std::vector<std::string> args;
std::string program_dir;
std::map<std::string, std::string> child_env;
int last_exit = 0;
bool stdout_taken = false;

int fail_code = 0;
uint32_t fail_after = 0;
bool fail_store_nothing = false;

bool is_file(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> words;
    std::istringstream in(s);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

}  // namespace

std::string installed_data_dir(const std::string& exe_dir) {
    const size_t slash = exe_dir.find_last_of('/', exe_dir.find_last_not_of('/'));
    const std::string prefix = slash == std::string::npos || slash == 0 ? "" : exe_dir.substr(0, slash);
    return prefix + "/share/mirelath";
}

std::string dos_executable_dir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

void dos_set_program_dir(const std::string& dir) { program_dir = dir; }

std::string dos_getenv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    std::string value = v ? v : "";
    // The program's own files (the graphics driver, the mixer utility) lie next to its
    // executable in the build, and in the prefix's data folder once installed (the executable
    // in <prefix>/bin, its data in <prefix>/share/mirelath); those folders are searched last,
    // so copies of the user's own in the current folder or along PATH still come first.
    if (name == "PATH" && !program_dir.empty()) {
        value += (value.empty() ? "" : ":") + program_dir + ":" + installed_data_dir(program_dir);
    }
    return value;
}

std::string dos_fsearch(const std::string& name, const std::string& dirlist) {
    if (is_file(name)) return name;
    size_t start = 0;
    while (start <= dirlist.size()) {
        size_t end = dirlist.find(':', start);
        if (end == std::string::npos) end = dirlist.size();
        std::string dir = dirlist.substr(start, end - start);
        if (!dir.empty()) {
            if (dir.back() != '/') dir += '/';
            if (is_file(dir + name)) return dir + name;
        }
        start = end + 1;
    }
    return "";
}

std::string dos_fexpand(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
    }
    // Fold "." and ".." without touching the file system.
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(full);
    while (std::getline(in, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& p : parts) {
        out += '/';
        out += p;
    }
    if (out.empty()) out.push_back('/');
    if (!path.empty() && path.back() == '/' && out != "/") out += '/';
    // The host's own limit, not the original machine's 79 characters: a program installed deep
    // in a folder tree must still find its files.
    if (out.size() > PATH_MAX - 1) out.resize(PATH_MAX - 1);
    return out;
}

void dos_fsplit(const std::string& path, std::string& dir, std::string& name, std::string& ext) {
    const size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string rest = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos) {
        name = rest;
        ext.clear();
    } else {
        name = rest.substr(0, dot);
        ext = rest.substr(dot);
    }
}

int dos_exec(const std::string& path, const std::string& cmdline) {
    last_exit = 0;
    if (!is_file(path)) return 2;
    if (access(path.c_str(), X_OK) != 0) return 5;
    std::vector<std::string> words = split_words(cmdline);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('='));
        if (!child_env.count(key)) env_store.push_back(kv);
    }
    for (const auto& [k, v] : child_env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& kv : env_store) envp.push_back(kv.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_taken) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (rc == ENOENT) return 2;
        if (rc == EACCES || rc == EPERM) return 5;
        if (rc == ENOEXEC) return 11;
        return 8;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    last_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    pc::boundary();
    return 0;
}

int dos_exitcode_of_last_exec() { return last_exit; }

void dos_set_child_env(const std::string& name, const std::string& value) {
    if (value.empty()) {
        child_env.erase(name);
    } else {
        child_env[name] = value;
    }
}

// The program's command line is the arguments joined by blanks; DOS counts its words, separated
// by blanks or control characters, so an empty or all-blank argument is no argument at all.
void dos_set_args(const std::vector<std::string>& a) {
    args.clear();
    for (const std::string& arg : a) {
        std::string word;
        for (char c : arg) {
            if (static_cast<unsigned char>(c) <= ' ') {
                if (!word.empty()) args.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) args.push_back(word);
    }
}
int dos_paramcount() { return static_cast<int>(args.size()); }
std::string dos_paramstr(int i) { return i >= 1 && i <= static_cast<int>(args.size()) ? args[i - 1] : ""; }

int dos_rewrite(dosfile& f, const std::string& name) {
    f.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    return f.fd < 0 ? errno : 0;
}

int dos_blockwrite(dosfile& f, const void* buf, uint32_t count, uint32_t& written) {
    written = 0;
    if (f.fd < 0) return EBADF;
    if (fail_code != 0) {
        if (fail_store_nothing) return 0;
        if (fail_after == 0) return fail_code;
        if (count > fail_after) count = fail_after;
        fail_after -= count;
    }
    const ssize_t n = write(f.fd, buf, count);
    if (n < 0) return errno;
    written = static_cast<uint32_t>(n);
    return 0;
}

int dos_blockwrite_all(dosfile& f, const void* buf, uint32_t count) {
    constexpr uint32_t most = 4096;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(most, count - done);
        uint32_t written = 0;
        const int rc = dos_blockwrite(f, p + done, n, written);
        if (rc != 0) return rc;
        if (written == 0) return ENOSPC;
        done += written;
    }
    return 0;
}

int dos_close(dosfile& f) {
    if (f.fd < 0) return EBADF;
    const int rc = close(f.fd);
    f.fd = -1;
    return rc < 0 ? errno : 0;
}

int dos_rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int dos_erase(const std::string& name) { return unlink(name.c_str()) == 0 ? 0 : errno; }

bool dos_exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

std::string dos_errortext(int code) { return std::strerror(code); }

namespace {

// Follows `path` through symlinks to what they name at last (which need not exist). False for
// a loop of links.
bool through_links(const std::string& path, std::string& real) {
    real = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(real.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) return true;  // let the open say why
        std::string to(buf.data(), static_cast<size_t>(n));
        const size_t slash = real.rfind('/');
        if (to.empty() || to[0] != '/') to = (slash == std::string::npos ? "" : real.substr(0, slash + 1)) + to;
        real = to;
    }
    return false;
}

}  // namespace

int dos_rewrite_beside(dosreplacement& r, const std::string& target) {
    r = dosreplacement{};
    if (target == "-") {
        r.target = target;
        r.file.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        return r.file.fd < 0 ? errno : 0;
    }
    std::string real;
    if (!through_links(target, real)) return ELOOP;
    r.target = real;
    struct stat st;
    const bool exists = stat(real.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Not to be replaced. Without a reader a pipe refuses at once instead of waiting.
        const int fd = open(real.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        r.file.fd = fd;
        return 0;
    }
    const size_t slash = real.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : real.substr(0, slash + 1);
    std::string stem = slash == std::string::npos ? real : real.substr(slash + 1);
    // ".NAME.XXXXXX" within the longest name the folder takes: a target of a valid name always
    // has room for its private file.
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max < 16) name_max = 255;
    const size_t room = static_cast<size_t>(name_max) - 8;
    if (stem.size() > room) stem.resize(room);
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + stem + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // exclusive, owner only, never through a link
    if (fd < 0) return errno;
    if (exists) {
        r.mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        r.mode = 0666 & ~mask;
    }
    r.file.fd = fd;
    r.temp = temp;
    return 0;
}

int dos_commit(dosreplacement& r) {
    int rc = 0;
    if (!r.temp.empty()) {
        fchmod(r.file.fd, r.mode);  // a file system without modes keeps its own
        // The old file gives way only to one whose bytes are on the disk, so that a crash just
        // after the rename cannot leave an empty file in its place.
        if (fsync(r.file.fd) != 0) rc = errno;
    }
    const int closed = dos_close(r.file);
    if (rc == 0) rc = closed;
    if (rc == 0 && !r.temp.empty()) rc = std::rename(r.temp.c_str(), r.target.c_str()) == 0 ? 0 : errno;
    if (rc == 0) r.temp.clear();
    return rc;
}

void dos_discard(dosreplacement& r) {
    if (r.file.fd >= 0) dos_close(r.file);
    if (!r.temp.empty()) unlink(r.temp.c_str());
    r.temp.clear();
}

int dos_cancreate(const std::string& target) {
    if (target.empty()) return ENOENT;
    if (target == "-") return fcntl(STDOUT_FILENO, F_GETFL) < 0 ? EBADF : 0;
    std::string real;
    if (!through_links(target, real)) return ELOOP;
    struct stat st;
    if (stat(real.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return 0;  // written in place when the time comes
    } else if (errno != ENOENT) {
        return errno;
    }
    const size_t slash = real.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : real.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
    // The private file's name is cut to fit its folder, the target's is not.
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max > 0 && name.size() > static_cast<size_t>(name_max)) return ENAMETOOLONG;
    // The private file the write would begin with, made and removed: the folder's own answer,
    // whoever asks and whatever the file system (read-only, full of names, a kernel's own).
    dosreplacement probe;
    const int rc = dos_rewrite_beside(probe, target);
    dos_discard(probe);
    return rc;
}

int dos_createtemp(const std::string& prefix, const std::string& suffix, std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    path += prefix + "XXXXXX" + suffix;
    const int fd = mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    name = path;
    return 0;
}

void dos_stdout_taken() { stdout_taken = true; }

void dos_fail_writes(int code, uint32_t after_bytes, bool store_nothing) {
    fail_code = code;
    fail_after = after_bytes;
    fail_store_nothing = store_nothing;
}

}  // namespace host
