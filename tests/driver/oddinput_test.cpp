// The built program fed inputs that are odd rather than wrong: a recording at a sample rate far
// below the card's, and a named pipe. Each run ends with a valid file or one clear line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"
#include "support/wavfile.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

void put_be(std::string& s, uint64_t v, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// 16-bit mono samples: a slow triangle, loud enough to be analysed.
std::vector<int16_t> samples(uint32_t frames) {
    std::vector<int16_t> s(frames);
    for (uint32_t i = 0; i < frames; ++i) s[i] = static_cast<int16_t>(((i % 64) < 32 ? i % 32 : 32 - i % 32) * 500);
    return s;
}

std::string wav(uint32_t rate, uint32_t frames) { return testsupport::wav_bytes(rate, samples(frames)); }

// An AIFF file whose rate is stored as an 80-bit extended number (sign, exponent, mantissa).
std::string aiff(uint16_t exponent, uint64_t mantissa, uint32_t frames) {
    const std::vector<int16_t> s = samples(frames);
    std::string comm;
    put_be(comm, 1, 2);
    put_be(comm, frames, 4);
    put_be(comm, 16, 2);
    put_be(comm, exponent, 2);
    put_be(comm, mantissa, 8);
    std::string body = "AIFFCOMM";
    put_be(body, comm.size(), 4);
    body += comm;
    body += "SSND";
    put_be(body, 8 + frames * 2, 4);
    put_be(body, 0, 8);
    for (int16_t v : s) put_be(body, static_cast<uint16_t>(v), 2);
    std::string f = "FORM";
    put_be(f, body.size(), 4);
    return f + body;
}

class OddInput : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(build + "/mirelath")) GTEST_SKIP() << "mirelath not built";
        if (!fs::exists("/usr/bin/timeout")) GTEST_SKIP() << "timeout (coreutils) missing";
    }
    struct result {
        int status;  // exit status; 137 when it had to be killed
        std::string err;
    };
    // Runs mirelath in the temporary directory, killed after a minute; `limits` goes before it.
    result run(const std::string& args, const std::string& limits = "") {
        const std::string cmd =
            "cd '" + dir.path().string() + "' && " + limits + " env PATH='" + build +
            ":/usr/bin:/bin' SDL_AUDIODRIVER=none SDL_VIDEODRIVER=none /usr/bin/timeout -s KILL 60 '" + build +
            "/mirelath' " + args + " >out.txt 2>err.txt </dev/null";
        const int rc = std::system(("/bin/sh -c \"" + cmd + "\"").c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, scoped_tempdir::read(dir.path() / "err.txt")};
    }
    bool midicsv_accepts(const std::string& mid) {
        const std::string cmd = "midicsv '" + (dir.path() / mid).string() + "' >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    }
    scoped_tempdir dir{"oddinput"};
};

// At 1 Hz one read of the file once became hundreds of megabytes of resampled sound.
TEST_F(OddInput, ATinySampleRateRunsInBoundedMemory) {
    if (address_sanitizer) GTEST_SKIP() << "the address sanitizer's shadow memory does not fit the limit";
    write("r1.wav", wav(1, 8192));
    write("r1.aiff", aiff(0x3FFF, 0x8000000000000000ull, 8192));  // 1.0
    write("r0.aiff", aiff(0, 0, 8192));                           // 0.0, which the library reads as 1
    for (const char* name : {"r1.wav", "r1.aiff", "r0.aiff"}) {
        SCOPED_TRACE(name);
        fs::remove(dir.path() / "test.mid");
        const result r = run(std::string("--input ") + name + " --display none", "ulimit -v 400000;");
        // Memory for events may run out: the file is written all the same, and the status says so.
        ASSERT_EQ(r.status, r.err.find("ran out") == std::string::npos ? 0 : 3) << r.err;
        EXPECT_NE(r.err.find("wrote test.mid"), std::string::npos) << r.err;
        EXPECT_TRUE(midicsv_accepts("test.mid"));
    }
}

TEST_F(OddInput, ASampleRateOfZeroIsOneLine) {
    write("r0.wav", wav(0, 4000));
    const result r = run("--input r0.wav --display none");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("r0.wav"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "test.mid"));
}

// The writer goes away once it has written the whole recording into the pipe: an input opened a
// second time would then wait for a writer for ever.
TEST_F(OddInput, ANamedPipeIsReadOnceToItsEnd) {
    const fs::path tones = dir.path() / "tones.wav";
    ASSERT_EQ(std::system(("'" + build + "/make_tones' '" + tones.string() + "' 8000 72:1.5").c_str()), 0);
    const std::string bytes = scoped_tempdir::read(tones);
    ASSERT_LT(bytes.size(), 60000u);  // the pipe takes it all at once
    const fs::path fifo = dir.path() / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < until) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the program reads
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fd);
    });
    const result r = run("--input pipe.wav --display none");
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote test.mid"), std::string::npos) << r.err;
    ASSERT_TRUE(midicsv_accepts("test.mid"));
    const std::string cmd = "midicsv '" + (dir.path() / "test.mid").string() + "' | grep -q 'Note_on_c, 0, 72,'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
