#include "platform/host/mixerlink.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/host/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/mixer.h"

namespace host {

namespace {

constexpr const char* suffix = ".sock";
// Beside each socket lies its doorbell: a small shared counter that a sender bumps after each
// command. A boundary then costs the program one memory read instead of a system call; the
// socket is asked only when the bell has rung.
constexpr const char* bell_suffix = ".bell";
constexpr size_t bell_bytes = 64;
// Someone who writes to the socket without ringing is still heard, this many boundaries later.
constexpr unsigned unrung_poll_every = 1024;
// More than any command of the language; a longer datagram is not a command.
constexpr size_t max_datagram = 512;
// A flood from another terminal must not hold up one boundary for long.
constexpr int max_per_poll = 64;
// How long a utility waits for room in a card's queue before giving up.
constexpr auto send_patience = std::chrono::seconds(2);

struct link_state {
    int fd = -1;
    pid_t owner = 0;
    std::string path;
    std::string bell_path;
    uint64_t* bell = nullptr;  // shared with the senders
    uint64_t heard = 0;        // the bell's count when the socket was last emptied
};
link_state card_link;
bool atexit_done = false;
// The link's names as a signal's handler may use them: fixed buffers, the owner's pid beside
// them (a forked child that dies removes nothing), the owner cleared first when the link goes.
char death_sock[sizeof(sockaddr_un::sun_path)];
char death_bell[sizeof(sockaddr_un::sun_path) + 8];
volatile sig_atomic_t death_owner = 0;

std::string errtext(int e) { return std::strerror(e); }

bool make_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Someone holds the socket when a connect to it succeeds; a socket file nobody has bound any
// more refuses the connection (its program is gone, whatever process now has its pid).
bool is_live(const std::string& path) {
    sockaddr_un addr;
    if (!make_address(path, addr)) return false;
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

bool is_link_name(const char* name, const char* ending) {
    const size_t n = std::strlen(name), sn = std::strlen(ending);
    if (n <= sn || std::strcmp(name + n - sn, ending) != 0) return false;
    return std::all_of(name, name + n - sn, [](char c) { return c >= '0' && c <= '9'; });
}

std::string bell_of(const std::string& socket_path) {
    const size_t n = std::strlen(suffix);
    if (socket_path.size() <= n || socket_path.compare(socket_path.size() - n, n, suffix) != 0) return "";
    return socket_path.substr(0, socket_path.size() - n) + bell_suffix;
}

uint64_t* map_bell(int fd) {
    void* p = mmap(nullptr, bell_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint64_t*>(p);
}

// Tells the card at `socket_path` that a command is waiting. A card without a bell (or a bell
// that is not a private file of ours) still finds the command, only a little later.
void ring(const std::string& socket_path) {
    const std::string bell = bell_of(socket_path);
    if (bell.empty()) return;
    const int fd = open(bell.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
        st.st_size >= static_cast<off_t>(bell_bytes)) {
        if (uint64_t* count = map_bell(fd)) {
            std::atomic_ref<uint64_t>(*count).fetch_add(1, std::memory_order_release);
            munmap(count, bell_bytes);
        }
    }
    close(fd);
}

// The directory must be ours alone: a directory (not a link to one), owned by us, closed to
// everyone else. Otherwise someone else could plant or read sockets in it.
bool check_private_dir(const std::string& dir, std::string& error) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        error = dir + ": " + errtext(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = dir + " is not a private directory of this user";
        return false;
    }
    return true;
}

bool ensure_private_dir(const std::string& dir, std::string& error) {
    if (mkdir(dir.c_str(), 0700) == 0) {
        chmod(dir.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
        error = dir + ": " + errtext(errno);
        return false;
    }
    return check_private_dir(dir, error);
}

// Live sockets of the directory, sorted; sockets left by programs that are gone are removed.
std::vector<std::string> scan(const std::string& dir) {
    std::vector<std::string> live;
    DIR* d = opendir(dir.c_str());
    if (!d) return live;
    std::vector<std::string> bells;
    while (const dirent* e = readdir(d)) {
        if (is_link_name(e->d_name, bell_suffix)) bells.push_back(dir + "/" + e->d_name);
        if (!is_link_name(e->d_name, suffix)) continue;
        const std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (is_live(p)) {
            live.push_back(p);
        } else {
            unlink(p.c_str());
        }
    }
    closedir(d);
    // A card makes its socket before its bell and removes it after, so a bell without a socket
    // has been left behind.
    const size_t bn = std::strlen(bell_suffix);
    for (const auto& b : bells) {
        const std::string sock = b.substr(0, b.size() - bn) + suffix;
        struct stat st;
        if (lstat(sock.c_str(), &st) != 0) unlink(b.c_str());
    }
    std::sort(live.begin(), live.end());
    return live;
}

void close_at_exit() { mixerlink_close(); }

// With a bell the clock watches it and calls here when it has rung (or every
// unrung_poll_every boundaries); without one the socket is asked at every boundary.
void poll_hook(void*) { mixerlink_poll(); }

// A forked child holds a copy of its parent's link: it lets go of it without touching the
// socket, which is still the parent's.
void drop_inherited() {
    if (card_link.fd >= 0 && card_link.owner != getpid()) {
        close(card_link.fd);
        if (card_link.bell) munmap(card_link.bell, bell_bytes);
        pc::clock_remove(&card_link);
        card_link = {};
    }
}

// The bell is a convenience: without one the socket is still read, only less often.
uint64_t* make_bell(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier process with our pid.
        unlink(path.c_str());
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return nullptr;
    uint64_t* count = nullptr;
    if (ftruncate(fd, bell_bytes) == 0) count = map_bell(fd);
    close(fd);
    if (!count) unlink(path.c_str());
    return count;
}

}  // namespace

std::string mixerlink_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (xdg && xdg[0] == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg) + "/mirelath";
    return "/tmp/mirelath-" + std::to_string(getuid());
}

bool mixerlink_open(std::string* error) {
    drop_inherited();
    if (card_link.fd >= 0) return true;
    std::string why;
    auto fail = [&](const std::string& reason) {
        if (error) *error = "no mixer link: " + reason;
        return false;
    };
    const std::string dir = mixerlink_dir();
    if (!ensure_private_dir(dir, why)) return fail(why);
    scan(dir);  // tidy up after programs that ended without removing theirs

    const std::string path = dir + "/" + std::to_string(getpid()) + suffix;
    sockaddr_un addr;
    if (!make_address(path, addr)) return fail(path + ": name too long for a socket");
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errtext(errno));
    // A fatal signal from the moment the socket exists takes it (and its bell) along: the
    // paths are in place for the handler before either file is made.
    const std::string bell_path = bell_of(path);
    std::memcpy(death_sock, path.c_str(), path.size() + 1);
    death_bell[0] = 0;
    if (bell_path.size() < sizeof death_bell) std::memcpy(death_bell, bell_path.c_str(), bell_path.size() + 1);
    death_owner = getpid();
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    struct stat st;
    if (rc != 0 && errno == EADDRINUSE && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !is_live(path)) {
        // Left by an earlier process with our pid.
        unlink(path.c_str());
        rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
        death_owner = 0;
        why = path + ": " + errtext(errno);
        close(fd);
        return fail(why);
    }
    chmod(path.c_str(), 0600);

    card_link.fd = fd;
    card_link.owner = getpid();
    card_link.path = path;
    card_link.bell_path = bell_path;
    card_link.bell = make_bell(card_link.bell_path);
    card_link.heard = 0;
    if (card_link.bell) {
        pc::boundary_watch(card_link.bell, &card_link.heard, unrung_poll_every, &poll_hook, &card_link);
    } else {
        pc::boundary_hook(&poll_hook, &card_link);
    }
    dos_set_child_env(mixerlink_env, path);
    if (!atexit_done) {
        std::atexit(&close_at_exit);
        atexit_done = true;
    }
    return true;
}

void mixerlink_close() {
    drop_inherited();
    if (card_link.fd < 0) return;
    death_owner = 0;
    close(card_link.fd);
    unlink(card_link.path.c_str());
    if (card_link.bell) {
        munmap(card_link.bell, bell_bytes);
        unlink(card_link.bell_path.c_str());
    }
    pc::clock_remove(&card_link);
    dos_set_child_env(mixerlink_env, "");
    card_link = {};
}

void mixerlink_remove_at_death() {
    if (death_owner == 0 || death_owner != getpid()) return;
    death_owner = 0;
    unlink(death_sock);
    if (death_bell[0]) unlink(death_bell);
}

std::string mixerlink_path() { return card_link.owner == getpid() ? card_link.path : std::string(); }

void mixerlink_poll() {
    if (card_link.fd < 0 || card_link.owner != getpid()) return;
    // Read before emptying the socket: a command whose ring comes later is read next time.
    const uint64_t rung =
        card_link.bell ? std::atomic_ref<uint64_t>(*card_link.bell).load(std::memory_order_acquire) : 0;
    char buf[max_datagram];
    for (int i = 0; i < max_per_poll; ++i) {
        const ssize_t n = recv(card_link.fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            card_link.heard = rung;  // nothing more has arrived
            return;
        }
        if (static_cast<size_t>(n) > sizeof buf) continue;
        // The utility has checked the command already; anything else that reaches the socket
        // and is not a command is ignored, as the card ignores a bad write.
        std::string ignored;
        pc::mixer_apply(std::string(buf, static_cast<size_t>(n)), ignored);
    }
}

std::vector<std::string> mixerlink_live() {
    const std::string dir = mixerlink_dir();
    std::string ignored;
    if (!check_private_dir(dir, ignored)) return {};
    return scan(dir);
}

bool mixerlink_find(std::string& path, std::string& error) {
    path.clear();
    const char* named = std::getenv(mixerlink_env);
    if (named && *named) {
        if (!is_live(named)) {
            error = std::string("no emulated card running at ") + named;
            return false;
        }
        path = named;
        return true;
    }
    const std::string dir = mixerlink_dir();
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        error = "no emulated card running (no Mirelath has a mixer link in " + dir + ")";
        return false;
    }
    if (!check_private_dir(dir, error)) return false;
    const std::vector<std::string> live = scan(dir);
    if (live.empty()) {
        error = "no emulated card running (no Mirelath has a mixer link in " + dir + ")";
        return false;
    }
    if (live.size() > 1) {
        error = "several emulated cards running (";
        for (size_t i = 0; i < live.size(); ++i) error += (i ? ", " : "") + live[i];
        error += "); set " + std::string(mixerlink_env) + " to the one to use";
        return false;
    }
    path = live.front();
    return true;
}

bool mixerlink_send(const std::string& path, const std::string& command, std::string& error) {
    sockaddr_un addr;
    if (!make_address(path, addr)) {
        error = "no emulated card running at " + path;
        return false;
    }
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = errtext(errno);
        return false;
    }
    const auto give_up = std::chrono::steady_clock::now() + send_patience;
    for (;;) {
        const ssize_t n =
            sendto(s, command.data(), command.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (n >= 0) {
            close(s);
            ring(path);
            return true;
        }
        const int e = errno;
        if (e == EINTR) continue;
        // A full queue means the card has not reached a boundary for a while (its program is
        // waiting for something); it empties the queue at the next one.
        if ((e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        close(s);
        if (e == ECONNREFUSED || e == ENOENT || e == ENOTSOCK) {
            error = "no emulated card running at " + path;
        } else if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) {
            error = "the emulated card at " + path + " is not taking commands";
        } else {
            error = path + ": " + errtext(e);
        }
        return false;
    }
}

}  // namespace host
