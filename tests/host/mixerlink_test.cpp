// The running program's end of the mixer link, driven from inside the process: the socket and
// its directory, what arrives being applied at boundaries, and the tidying of links left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/dos.h"
#include "host/linkdir_fixture.h"
#include "platform/host/mixerlink.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "platform/pc/mixer.h"

namespace fs = std::filesystem;

namespace {

int level(pc::mixer_source s) { return pc::mixer().level[static_cast<int>(s)]; }

// Leaves a socket file that nobody holds, as a program that was killed does.
void leave_stale_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    close(s);
}

void send_raw(const std::string& path, const std::string& text) {
    std::string error;
    ASSERT_TRUE(host::mixerlink_send(path, text, error)) << error;
}

class MixerLink : public LinkDirTest {
  protected:
    MixerLink() : LinkDirTest("link") {}
    // What a child program finds in MIRELATH_MIXER ("" when unset).
    std::string child_sees() {
        const fs::path out = root / "env.txt";
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int saved = dup(1);
        fflush(stdout);
        dup2(fd, 1);
        close(fd);
        host::dos_exec("/usr/bin/printenv", host::mixerlink_env);
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        return line;
    }
};

TEST_F(MixerLink, OpenMakesAPrivateSocketNamedByThePidAndTellsChildren) {
    EXPECT_EQ(host::mixerlink_dir(), (root / "mirelath").string());
    std::string error;
    ASSERT_TRUE(host::mixerlink_open(&error)) << error;
    const std::string path = host::mixerlink_path();
    EXPECT_EQ(path, (root / "mirelath" / (std::to_string(getpid()) + ".sock")).string());
    struct stat st;
    ASSERT_EQ(lstat((root / "mirelath").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(child_sees(), path);

    ASSERT_TRUE(host::mixerlink_open(&error));  // again: the same link
    EXPECT_EQ(host::mixerlink_path(), path);

    host::mixerlink_close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(host::mixerlink_path(), "");
    EXPECT_EQ(child_sees(), "");
}

TEST_F(MixerLink, CommandsTakeEffectAtTheNextBoundaryInTheOrderSent) {
    ASSERT_TRUE(host::mixerlink_open());
    const std::string path = host::mixerlink_path();
    send_raw(path, "SET MIC TO 10");
    send_raw(path, "NOT A COMMAND");  // whatever else reaches the socket is ignored
    send_raw(path, "set mic to 20");
    send_raw(path, "TURN MUTE ON");
    EXPECT_EQ(level(pc::mixer_source::mic), 70);
    EXPECT_FALSE(pc::mixer().mute);
    pc::boundary();
    EXPECT_EQ(level(pc::mixer_source::mic), 20);
    EXPECT_TRUE(pc::mixer().mute);
    EXPECT_EQ(level(pc::mixer_source::fm), 50);
}

TEST_F(MixerLink, LinksLeftBehindAreRemovedAndOtherFilesLeftAlone) {
    const fs::path dir = root / "mirelath";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    const std::string stale = (dir / "999999999.sock").string();
    leave_stale_socket(stale);
    std::ofstream(dir / "notes.txt") << "x";
    EXPECT_TRUE(host::mixerlink_live().empty());
    EXPECT_FALSE(fs::exists(stale));

    leave_stale_socket(stale);
    ASSERT_TRUE(host::mixerlink_open());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_EQ(host::mixerlink_live(), std::vector<std::string>{host::mixerlink_path()});
}

TEST_F(MixerLink, ALinkLeftWithOurPidIsReplacedButNoOtherFile) {
    const fs::path dir = root / "mirelath";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    // The sweep at open would remove it anyway; a name that is not a socket file stays in the
    // way, and the open says why it cannot go on.
    std::ofstream(dir / (std::to_string(getpid()) + ".sock")) << "x";
    std::string error;
    EXPECT_FALSE(host::mixerlink_open(&error));
    EXPECT_NE(error.find(std::to_string(getpid()) + ".sock"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    fs::remove(dir / (std::to_string(getpid()) + ".sock"));
    leave_stale_socket((dir / (std::to_string(getpid()) + ".sock")).string());
    EXPECT_TRUE(host::mixerlink_open(&error)) << error;
}

TEST_F(MixerLink, ADirectoryOthersCanEnterIsRefused) {
    const fs::path dir = root / "mirelath";
    fs::create_directory(dir);
    fs::permissions(dir,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace);
    std::string error;
    EXPECT_FALSE(host::mixerlink_open(&error));
    EXPECT_NE(error.find("not a private directory"), std::string::npos) << error;
    EXPECT_EQ(host::mixerlink_path(), "");
    std::string path;
    EXPECT_FALSE(host::mixerlink_find(path, error));
    EXPECT_NE(error.find("not a private directory"), std::string::npos) << error;
}

TEST_F(MixerLink, AForkedChildLeavesItsParentsLinkInPlace) {
    ASSERT_TRUE(host::mixerlink_open());
    const std::string path = host::mixerlink_path();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Closing and ending the way a program does (exit runs the link's own clean-up too).
        host::mixerlink_close();
        std::exit(host::mixerlink_path().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(host::mixerlink_live(), std::vector<std::string>{path});
    send_raw(path, "SET MIC TO 35");
    pc::boundary();
    EXPECT_EQ(level(pc::mixer_source::mic), 35);
}

TEST_F(MixerLink, ACommandSentWithoutRingingIsStillHeardSoon) {
    ASSERT_TRUE(host::mixerlink_open());
    // Straight to the socket, as a tool other than the utility would write it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, host::mixerlink_path().c_str(), sizeof addr.sun_path - 1);
    const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    const std::string text = "SET MIC TO 35";
    ASSERT_EQ(sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(text.size()));
    close(s);
    int boundaries = 0;
    while (level(pc::mixer_source::mic) != 35 && boundaries < 5000) {
        pc::boundary();
        ++boundaries;
    }
    EXPECT_EQ(level(pc::mixer_source::mic), 35);
    EXPECT_LE(boundaries, 1024);
}

TEST_F(MixerLink, TheBellGoesWithItsSocket) {
    ASSERT_TRUE(host::mixerlink_open());
    const fs::path dir = root / "mirelath";
    const std::string pid = std::to_string(getpid());
    EXPECT_TRUE(fs::is_regular_file(dir / (pid + ".bell")));
    // One left by a program that was killed (its socket already tidied away) goes at the next
    // look; ours stays.
    std::ofstream(dir / "999999997.bell") << std::string(64, '\0');
    EXPECT_EQ(host::mixerlink_live().size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "999999997.bell"));
    EXPECT_TRUE(fs::exists(dir / (pid + ".bell")));
    host::mixerlink_close();
    EXPECT_FALSE(fs::exists(dir / (pid + ".bell")));
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
