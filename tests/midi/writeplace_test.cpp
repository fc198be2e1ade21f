// Where the bytes of a MIDI file go: never into whatever happens to lie under a name beside the
// target, into the file a symlink points to, and into a device or a pipe in place.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "midifixture.h"

using namespace miditest;
namespace fs = std::filesystem;

namespace {

class WritePlaceTest : public MidiTest {
  protected:
    static bytes recorded() {
        bytes e = notesonly();
        append(e, closing);
        return layout(15, "mirelathed", e);
    }
    // Writes in a child process that an alarm ends, so that a write that would wait for ever
    // fails the test instead of holding it up. True when the child wrote the file.
    bool write_within_a_while(const std::string& file) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            _exit(writemidifile(file, recordend) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_FALSE(WIFSIGNALED(status)) << "the write did not end";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static bool regular(const std::string& p) { return fs::is_regular_file(fs::symlink_status(p)); }
};

// Whatever lies under the name the writer once used beside the target stays as it was.
TEST_F(WritePlaceTest, NothingBesideTheTargetIsWrittenThrough) {
    const struct {
        const char* what;
        void (*make)(const std::string& at, const std::string& precious);
    } traps[] = {
        {"a symlink to another file",
         [](const std::string& at, const std::string& precious) { fs::create_symlink(precious, at); }},
        {"a named pipe", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& at, const std::string&) { fs::create_directory(at); }},
    };
    for (const auto& t : traps) {
        SCOPED_TRACE(t.what);
        const std::string target = path("out.mid"), trap = path("out.mid.tmp"), precious = path("precious.txt");
        writetextfile(precious, "precious");
        t.make(trap, precious);
        const fs::file_type kind = fs::symlink_status(trap).type();
        recordnote();
        EXPECT_TRUE(write_within_a_while(target));
        releasestream();
        EXPECT_TRUE(regular(target));
        EXPECT_EQ(readfile(target), recorded());
        const bytes p = readfile(precious);
        EXPECT_EQ(std::string(p.begin(), p.end()), "precious");
        EXPECT_EQ(fs::symlink_status(trap).type(), kind);
        EXPECT_EQ(dirlisting(), (std::vector<std::string>{"out.mid", "out.mid.tmp", "precious.txt"}));
        fs::remove_all(trap);
        fs::remove(target);
        fs::remove(precious);
    }
}

TEST_F(WritePlaceTest, ASymlinkedTargetHasItsFileReplacedAndStaysALink) {
    writetextfile(path("real.mid"), "the earlier file");
    fs::permissions(path("real.mid"), fs::perms(0640));
    fs::create_symlink("real.mid", path("out.mid"));
    fs::create_symlink(path("sub/new.mid"), path("dangling.mid"));
    fs::create_directory(path("sub"));
    recordnote();
    ASSERT_TRUE(writemidifile(path("out.mid"), recordend));
    EXPECT_EQ(fs::read_symlink(path("out.mid")), "real.mid");
    EXPECT_EQ(readfile(path("real.mid")), recorded());
    EXPECT_EQ(fs::status(path("real.mid")).permissions(), fs::perms(0640));  // its mode kept
    recordnote();
    ASSERT_TRUE(writemidifile(path("dangling.mid"), recordend));
    EXPECT_EQ(fs::read_symlink(path("dangling.mid")), path("sub/new.mid"));
    EXPECT_EQ(readfile(path("sub/new.mid")), recorded());
    EXPECT_EQ(dirlisting(), (std::vector<std::string>{"dangling.mid", "out.mid", "real.mid", "sub"}));
}

TEST_F(WritePlaceTest, APipeIsWrittenInPlaceAndNeverReplaced) {
    const std::string fifo = path("out.mid");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nobody reads: the write fails at once, the recording is kept.
    recordnote();
    EXPECT_FALSE(writemidifile(fifo, recordend));
    EXPECT_EQ(host::console_output(), message(fifo, ENXIO));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    // A reader gets the file.
    bytes got;
    std::thread reader([&] { got = readfile(fifo); });
    bool ok = false;
    for (int tries = 0; tries < 2000 && !ok; ++tries) {  // until the reader has opened its end
        host::console_output_clear();
        ok = writemidifile(fifo, recordend);
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, recorded());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(dirlisting(), std::vector<std::string>{"out.mid"});
}

// A device node of our own, as /dev/full is: writing it fails for want of space, and the node
// stays a device. Making one needs the right to.
TEST_F(WritePlaceTest, ADeviceIsWrittenInPlaceAndNeverReplaced) {
    const std::string full = path("full");
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    recordnote();
    EXPECT_FALSE(writemidifile(full, recordend));
    EXPECT_EQ(host::console_output(), message(full, ENOSPC));
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(full)));
    EXPECT_EQ(dirlisting(), std::vector<std::string>{"full"});
}

TEST_F(WritePlaceTest, ANameOfTheLongestLengthIsWritten) {
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 4);
    const std::string name = std::string(static_cast<size_t>(name_max) - 4, 'n') + ".mid";
    recordnote();
    ASSERT_TRUE(writemidifile(path(name), recordend)) << host::console_output();
    EXPECT_EQ(readfile(path(name)), recorded());
    EXPECT_EQ(dirlisting(), std::vector<std::string>{name});
}

}  // namespace
