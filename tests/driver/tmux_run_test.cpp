// The built program run end to end in a terminal, driven through a terminal multiplexer the way
// an operator would: the start-up menu, capture of a sound file at the speed of the sound, the
// live menu writing a first file, and the quit writing the second. Both files are read back by
// midicsv. Skipped when the program has not been built.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/midicsv.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string build_dir() {
    const char* env = std::getenv("MIRELATH_BUILD_DIR");
    return env && *env ? env : MIRELATH_BUILD_DIR;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string output_of(const std::string& cmd, int* status = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string text;
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return text;
}

// A mono 16-bit WAV: A4 and C5 taking turns every half second.
void write_tones(const fs::path& file, int rate, double seconds) {
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    std::vector<int16_t> samples(frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = static_cast<int>(t / 0.5) % 2 == 0 ? 440.0 : 523.2511306;
        phase += 2.0 * std::numbers::pi * hz / rate;
        samples[i] = static_cast<int16_t>(std::lround(0.5 * 32767.0 * std::sin(phase)));
    }
    auto le = [](std::ofstream& o, uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) o.put(static_cast<char>((v >> (8 * b)) & 0xFF));
    };
    std::ofstream o(file, std::ios::binary);
    const uint32_t data_bytes = frames * 2;
    o.write("RIFF", 4);
    le(o, 36 + data_bytes, 4);
    o.write("WAVEfmt ", 8);
    le(o, 16, 4);
    le(o, 1, 2);  // PCM
    le(o, 1, 2);  // mono
    le(o, static_cast<uint32_t>(rate), 4);
    le(o, static_cast<uint32_t>(rate) * 2, 4);
    le(o, 2, 2);
    le(o, 16, 2);
    o.write("data", 4);
    le(o, data_bytes, 4);
    o.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data_bytes));
}

// Note numbers of the note-on events (velocity above 0) in midicsv's reading of a file.
std::map<int, int> noteons(const std::string& csv) {
    std::map<int, int> n;
    for (const int note : testsupport::noteon_notes(csv)) ++n[note];
    return n;
}

// A terminal multiplexer of our own (its own socket), running one session.
class Terminal {
  public:
    explicit Terminal(const fs::path& dir) : dir_(dir), sock_((dir / "tmux.sock").string()) {}
    ~Terminal() { output_of(tmux() + " kill-server"); }

    bool start(const std::string& command, int cols, int rows) {
        int rc;
        const std::string out = output_of(tmux() + " new-session -d -s run -x " + std::to_string(cols) + " -y " +
                                              std::to_string(rows) + " " + quoted(command),
                                          &rc);
        if (rc != 0) ADD_FAILURE() << out;
        return rc == 0;
    }
    std::string screen() const { return output_of(tmux() + " capture-pane -p -t run"); }
    void type(const std::string& text) const { output_of(tmux() + " send-keys -t run -l " + quoted(text)); }
    void enter() const { output_of(tmux() + " send-keys -t run Enter"); }
    void line(const std::string& text) const {
        type(text);
        enter();
    }
    // Waits until capture's progress line on the screen shows at least `notes` notes found;
    // the count it shows, or 0 (with the screen in the failure) after 30 s.
    int wait_for_notes(int notes) const {
        static const std::regex progress(R"( s of [0-9.]+ s \( *[0-9]+%\), ([0-9]+) notes?)");
        const auto until = std::chrono::steady_clock::now() + 30s;
        std::string s;
        std::smatch m;
        while (std::chrono::steady_clock::now() < until) {
            s = screen();
            if (std::regex_search(s, m, progress) && std::stoi(m[1]) >= notes) return std::stoi(m[1]);
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the screen never showed " << notes << " notes; it shows:\n" << s;
        return 0;
    }
    // Waits until the screen shows `text`; false (with the screen in the failure) after 30 s.
    bool wait_for(const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + 30s;
        std::string s;
        while (std::chrono::steady_clock::now() < until) {
            s = screen();
            if (s.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the screen never showed \"" << text << "\"; it shows:\n"
                      << s << "\nits exit status: " << slurp(dir_ / "rc.txt");
        return false;
    }

  private:
    static std::string slurp(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::string tmux() const { return "/usr/bin/tmux -S " + quoted(sock_); }
    fs::path dir_;
    std::string sock_;
};

struct scratch {
    fs::path path;
    scratch() {
        std::string templ = (fs::temp_directory_path() / "mirelath-tmux-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        path = templ;
    }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

bool wait_for_file(const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(TerminalRun, StartupMenuCaptureLiveMenuWriteAndQuit) {
    const fs::path build = build_dir();
    if (!fs::exists(build / "mirelath")) GTEST_SKIP() << "the program is not built in " << build;
    if (!fs::exists("/usr/bin/tmux") || !fs::exists("/usr/bin/midicsv")) GTEST_SKIP() << "tmux or midicsv missing";

    const scratch folder;
    const fs::path& dir = folder.path;
    write_tones(dir / "tones.wav", 22050, 30.0);

    const char* path = std::getenv("PATH");
    const std::string command = "cd " + quoted(dir.string()) + " && PATH=" + quoted(build.string()) + ":" +
                                quoted(path ? path : "/usr/bin:/bin") + " " + quoted((build / "mirelath").string()) +
                                " --input tones.wav --display none --pace real menu; echo $? >rc.txt";
    std::string last_screen;  // the summary and any message are on it
    {
        Terminal term(dir);
        ASSERT_TRUE(term.start(command, 100, 50));

        // The start-up menu: a new sample rate, then on to capture.
        ASSERT_TRUE(term.wait_for("enter letter of item to change, D when done"));
        term.line("S");
        ASSERT_TRUE(term.wait_for("was:8000  enter new:"));
        term.line("11025");
        ASSERT_TRUE(term.wait_for("sample rate:11025"));
        term.line("D");

        // Capture until both tones have come (the progress line on the error stream shows the
        // count), then the live menu: name a first file, write it, name the next.
        const int found = term.wait_for_notes(4);
        ASSERT_GT(found, 0);
        term.type("M");
        ASSERT_TRUE(term.wait_for("enter one of the keys indicated, or D for done"));
        term.line("F");
        ASSERT_TRUE(term.wait_for("was:test.mid  enter new:"));
        term.line("first.mid");
        ASSERT_TRUE(term.wait_for("file name :first.mid"));
        term.line("W");
        ASSERT_TRUE(term.wait_for("t at entry:0 reset:FALSE"));
        EXPECT_TRUE(fs::exists(dir / "first.mid"));
        term.line("F");
        ASSERT_TRUE(term.wait_for("was:first.mid  enter new:"));
        term.line("second.mid");
        ASSERT_TRUE(term.wait_for("file name :second.mid"));
        term.line("D");

        // More capture, both tones again, then quit.
        ASSERT_GT(term.wait_for_notes(found + 4), 0);
        term.type("q");
        ASSERT_TRUE(wait_for_file(dir / "rc.txt")) << term.screen();
        last_screen = term.screen();
    }

    std::ifstream rcin(dir / "rc.txt");
    int rc = -1;
    rcin >> rc;
    EXPECT_EQ(rc, 0) << last_screen;

    for (const char* name : {"first.mid", "second.mid"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir / name)) << last_screen;
        int status;
        const std::string csv = output_of("/usr/bin/midicsv " + quoted((dir / name).string()), &status);
        ASSERT_EQ(status, 0) << csv;
        EXPECT_NE(csv.find("0, 0, Header, 1, 2, 15"), std::string::npos) << csv;
        EXPECT_NE(csv.find("Title_t, \"mirelathed\""), std::string::npos) << csv;
        EXPECT_NE(csv.find("End_of_file"), std::string::npos) << csv;
        // The tones come out as their notes, so the analysis used the rate the card ran at.
        const auto notes = noteons(csv);
        int total = 0;
        for (const auto& [n, c] : notes) total += c;
        ASSERT_GT(total, 0) << csv;
        EXPECT_GT(notes.count(69) ? notes.at(69) : 0, 0) << csv;
        EXPECT_GT(notes.count(72) ? notes.at(72) : 0, 0) << csv;
        EXPECT_GE(2 * ((notes.count(69) ? notes.at(69) : 0) + (notes.count(72) ? notes.at(72) : 0)), total) << csv;
    }
}

}  // namespace
