// Sound and MIDI servers a test starts for itself: a JACK server on its dummy back end and a
// PulseAudio server with a null sink, each private to the test (its own name or runtime
// folder, so that parallel tests and the user's own session are never touched) and stopped by
// its pid. When one cannot be started, `reason()` says why, for the test to skip with.
#pragma once
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

// Runs `argv` (looked up along PATH) with its output going to `log` ("" for /dev/null). Returns
// the child's pid, or -1.
inline pid_t spawn_logged(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = log.empty() ? "/dev/null" : log;
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// As spawn_logged, for a server: the child is killed when the test process ends, a crash
// included, so that no server of a test outlives it (a JACK server left behind keeps one of the
// machine's eight places in JACK's registry). The signal comes when the thread that started
// the child ends, so servers are started from the test's own thread.
inline pid_t spawn_tied(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out = log.empty() ? "/dev/null" : log;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Only async-signal-safe calls from here to the exec: the parent has other threads.
    // A parent that ended before the signal was asked for is seen by getppid().
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || to < 0 || dup2(in, 0) < 0 || dup2(to, 1) < 0 || dup2(to, 2) < 0) _exit(127);
    if (in > 2) close(in);
    if (to > 2) close(to);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs `argv` to its end; its exit status, or -1.
inline int run_quiet(const std::vector<std::string>& argv, const std::string& log = "") {
    const pid_t pid = spawn_logged(argv, log);
    if (pid < 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs `argv` to its end; what it wrote on its output.
inline std::string output_of(const std::vector<std::string>& argv) {
    char templ[] = "/tmp/mirelath-out-XXXXXX";
    const int fd = mkstemp(templ);
    if (fd < 0) return "";
    close(fd);
    run_quiet(argv, templ);
    std::ifstream in(templ);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    unlink(templ);
    return text;
}

inline bool on_path(const std::string& prog) {
    const char* p = std::getenv("PATH");
    std::string path = p ? p : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t c = path.find(':', start);
        const std::string dir = path.substr(start, c - start);
        if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
        if (c == std::string::npos) return false;
        start = c + 1;
    }
}

// Sets an environment variable for the life of the object, then puts the old value back.
class scoped_env {
  public:
    scoped_env(const std::string& name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name.c_str())) old_ = v;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~scoped_env() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A server process of the test's own.
class server_process {
  public:
    server_process() = default;
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;
    ~server_process() { stop(); }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& folder() const { return dir_; }
    std::string log() const {
        std::ifstream in(dir_ / "server.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    void stop() {
        end_process();
        env_.clear();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

  protected:
    // Ends the server's process; false when it had to be killed.
    bool end_process() {
        bool clean = true;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            // A server that ignores SIGTERM for long is killed: the test must not hang.
            for (int i = 0; i < 300 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, &st, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                clean = false;
            }
            pid_ = -1;
        }
        return clean;
    }
    // Makes the server's private folder, sets its environment, starts it and waits until
    // `ready` (a client command) succeeds.
    bool launch(const std::string& tag, const std::vector<std::string>& argv, const std::vector<std::string>& ready) {
        if (!on_path(argv[0])) return refuse(argv[0] + " is not installed");
        if (!on_path(ready[0])) return refuse(ready[0] + " is not installed");
        pid_ = spawn_tied(argv, (dir_ / "server.log").string());
        if (pid_ < 0) return refuse("cannot start " + argv[0]);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < give_up) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return refuse(tag + " ended at start: " + log());
            }
            if (run_quiet(ready) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string l = log();
        stop();
        return refuse(tag + " did not answer within 15 s: " + l);
    }
    void make_folder(const std::string& tag) {
        std::string templ = (std::filesystem::temp_directory_path() / ("mirelath-" + tag + "-XXXXXX")).string();
        dir_ = mkdtemp(templ.data());
    }
    void set(const std::string& name, const std::string& value) {
        env_.push_back(std::make_unique<scoped_env>(name, value));
    }
    bool refuse(const std::string& why) {
        reason_ = why;
        return false;
    }

  private:
    pid_t pid_ = -1;
    std::string reason_;
    std::filesystem::path dir_;
    std::vector<std::unique_ptr<scoped_env>> env_;
};

// `jackd --no-realtime -d dummy` under a private server name, which the test's own clients and
// the programs it runs find through JACK_DEFAULT_SERVER.
class jack_server : public server_process {
  public:
    ~jack_server() {
        stop();
        if (slot_ >= 0) close(slot_);  // the slot goes with the lock
    }
    // A server that had to be killed (one frozen under a client may not answer again, not even
    // a SIGTERM) leaves its entry in JACK's registry of servers, which has room for eight on
    // the machine and gives an entry back only to a server of the same name: one is started
    // under that name and stopped in its place.
    void stop() {
        if (running() && !end_process() && launch("jackd", argv_, {"jack_lsp"})) end_process();
        server_process::stop();
    }
    bool start(int rate = 48000, int period = 256) {
        // Servers started side by side on one machine share JACK's registry, and a client then
        // sometimes finds none (seen with tests in parallel): one server at a time, each test
        // waiting for the lock file (as long as a whole repeated suite may keep it busy).
        if (!take_slot()) return refuse("the JACK server lock was not free within 600 s");
        make_folder("jack");
        name_ = "mirelath-" + std::to_string(getpid()) + "-" + folder().filename().string();
        set("JACK_DEFAULT_SERVER", name_);
        // As root jackd asks the desktop's device reservation service for the card, which a
        // dummy back end does not need and a machine without a session lacks.
        set("JACK_NO_AUDIO_RESERVATION", "1");
        argv_ = {"jackd",
                 "-n",
                 name_,
                 "--no-realtime",
                 "--sync",
                 "-t",
                 "10000",
                 "-d",
                 "dummy",
                 "-r",
                 std::to_string(rate),
                 "-p",
                 std::to_string(period)};
        return launch("jackd", argv_, {"jack_lsp"});
    }
    const std::string& name() const { return name_; }
    // Waits (at most 30 s) until the server lists a port of the full name `port`; `listed` is
    // what it listed last, with jack_lsp's own complaint when a busy server turned it away.
    bool wait_for_port(const std::string& port, std::string& listed) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            listed = output_of({"jack_lsp"});
            if (("\n" + listed).find("\n" + port + "\n") != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

  private:
    bool take_slot() {
        if (slot_ >= 0) return true;
        const int fd = open("/tmp/mirelath-jack.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (std::chrono::steady_clock::now() < give_up) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                slot_ = fd;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(fd);
        return false;
    }
    std::string name_;
    std::vector<std::string> argv_;
    int slot_ = -1;
};

// `pulseaudio` with a null sink whose monitor is the default source, in a private runtime
// folder and home, reached through PULSE_SERVER; SDL is pointed at it by SDL_AUDIODRIVER.
class pulse_server : public server_process {
  public:
    static constexpr const char* sink = "mirelath_null";

    bool start(int rate = 48000) {
        make_folder("pulse");
        const auto run = folder() / "run", home = folder() / "home";
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(home);
        socket_ = (run / "native").string();
        set("XDG_RUNTIME_DIR", run.string());
        set("HOME", home.string());
        set("PULSE_RUNTIME_PATH", run.string());
        set("PULSE_SERVER", "unix:" + socket_);
        set("SDL_AUDIODRIVER", "pulseaudio");
        // -n: no default script, so nothing of the machine's own configuration is loaded.
        if (!launch(
                "pulseaudio",
                {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-target=stderr", "--disallow-exit",
                 "--load=module-null-sink sink_name=" + std::string(sink) + " rate=" + std::to_string(rate),
                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                {"pactl", "info"}))
            return false;
        if (run_quiet({"pactl", "set-default-source", std::string(sink) + ".monitor"}) != 0 ||
            run_quiet({"pactl", "set-default-sink", sink}) != 0) {
            stop();
            return refuse("pactl could not choose the null sink's monitor");
        }
        return true;
    }
    // Plays a sound file into the null sink; the player's pid (wait for it with waitpid).
    pid_t play(const std::string& file) const { return spawn_logged({"paplay", "-d", sink, file}, ""); }

  private:
    std::string socket_;
};

}  // namespace testsupport
