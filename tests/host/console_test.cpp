#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "platform/host/console.h"
#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "support/stdinnull.h"

namespace {

class Console : public ::testing::Test {
  protected:
    void SetUp() override { pc::machine_reset(); }
    // A quit seen stays seen for the process, as it does for the program: later tests in the
    // same process start from a console that has seen none.
    void TearDown() override { host::console_use_scripted(""); }
};

TEST_F(Console, ScriptedLinesKeysAndEndOfInput) {
    host::console_use_scripted("abc\n  x y\nq");
    std::string line;
    ASSERT_TRUE(host::con_readln(line));
    EXPECT_EQ(line, "abc");
    ASSERT_TRUE(host::con_readln(line));
    EXPECT_EQ(line, "  x y");
    EXPECT_TRUE(host::con_keypressed());
    EXPECT_EQ(host::con_readkey(), 'q');
    EXPECT_FALSE(host::con_keypressed());
    EXPECT_FALSE(host::con_readln(line));  // end of input: nothing, and no spinning
    EXPECT_EQ(line, "");
    EXPECT_EQ(host::con_readkey(), 27);
}

TEST_F(Console, CarriageReturnLineFeedEndsOneLine) {
    host::console_use_scripted("a\r\nb\r\rc\n");
    std::string line;
    std::string got;
    while (host::con_readln(line)) got += "[" + line + "]";
    EXPECT_EQ(got, "[a][b][][c]");
}

TEST_F(Console, OutputTranscriptAndTextScreen) {
    host::console_use_scripted("7\n");
    host::con_write("was:");
    host::con_write(42LL);
    host::con_write("  enter new:");
    std::string line;
    host::con_readln(line);
    host::con_clrscr();
    host::con_writeln("hello");
    EXPECT_EQ(host::console_output(), "was:42  enter new:7\n\fhello\n");
    EXPECT_EQ(std::string(host::text_screen(), 5), "hello");
    EXPECT_EQ(host::text_cursor_row(), 1);
}

TEST_F(Console, PushedKeysComeFirstAndBackspaceEdits) {
    host::console_use_scripted("z");
    host::console_push_key('a');
    host::console_push_key('x');
    host::console_push_key(8);
    host::console_push_key('\r');
    std::string line;
    ASSERT_TRUE(host::con_readln(line));
    EXPECT_EQ(line, "a");
    EXPECT_EQ(host::con_readkey(), 'z');
}

// A file input that ends while a menu reads a line (a window keeps the card running there):
// its Esc is for the capture loop afterwards, no character of the line being typed.
TEST_F(Console, TheInputsEndDuringALineIsForTheCaptureLoop) {
    host::console_use_scripted("D\r");
    static int idles;
    idles = 0;
    host::console_set_idle_hook([] {
        if (++idles == 2) host::console_push_end();  // after the "D", before the Enter
    });
    std::string line;
    ASSERT_TRUE(host::con_readln(line));
    host::console_set_idle_hook(nullptr);
    EXPECT_EQ(line, "D");
    EXPECT_TRUE(host::con_keypressed());
    EXPECT_EQ(host::con_readkey(), 27);
    // Keys typed before the end come first; the end is seen once.
    host::console_use_scripted("");
    host::console_push_end();
    host::console_push_key('x');
    EXPECT_EQ(host::con_readkey(), 'x');
    EXPECT_TRUE(host::con_keypressed());
    EXPECT_EQ(host::con_readkey(), 27);
    host::console_push_key('y');
    EXPECT_EQ(host::con_readkey(), 'y');
}

TEST_F(Console, TextScreenScrollsAndWraps) {
    host::console_use_scripted("");
    for (int i = 0; i < 35; ++i) host::con_writeln("line " + std::to_string(i));
    EXPECT_EQ(std::string(host::text_screen(), 7), "line 6 ");
    host::con_clrscr();
    host::con_write(std::string(85, 'w'));
    EXPECT_EQ(host::text_cursor_row(), 1);
    EXPECT_EQ(host::text_cursor_col(), 5);
}

// Standard input at its end (a run started with </dev/null): a real-paced key poll still gives
// the processor away, every time, and a line read ends at once.
TEST_F(Console, AKeyPollYieldsTheProcessorWhenStandardInputHasEnded) {
    const testsupport::scoped_stdin_null at_end;
    host::console_use_terminal();
    host::console_set_poll_yield(true);
    EXPECT_FALSE(host::con_keypressed());  // finds the end
    constexpr int polls = 200;
    struct rusage before {
    }, after{};
    getrusage(RUSAGE_THREAD, &before);
    for (int i = 0; i < polls; ++i) EXPECT_FALSE(host::con_keypressed());
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_GE(after.ru_nvcsw - before.ru_nvcsw, polls);  // each poll slept
    std::string line;
    EXPECT_FALSE(host::con_readln(line));
    host::console_set_poll_yield(false);
    host::console_use_scripted("");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
}

// In virtual time a read that nobody waits for (a script, a stream on stdin that has ended)
// moves the clock by one boundary's step and no more, however long the host took over it: a
// file's run gives the same notes on a busy machine as on an idle one.
TEST_F(Console, AReadNobodyWaitsForMovesTheClockByOneStep) {
    const testsupport::scoped_stdin_null at_end;
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "stdin at its end" : "scripted");
        if (terminal) {
            host::console_use_terminal();
        } else {
            host::console_use_scripted("line\nk");
        }
        ASSERT_EQ(pc::clock_pacing(), pc::pacing::virtual_time);
        const uint64_t step = pc::clock_step_ns();
        std::string line;
        uint64_t before = pc::clock_now_ns();
        EXPECT_EQ(host::con_readln(line), !terminal);
        EXPECT_EQ(pc::clock_now_ns() - before, step);
        before = pc::clock_now_ns();
        EXPECT_EQ(host::con_readkey(), terminal ? 27 : 'k');
        EXPECT_EQ(pc::clock_now_ns() - before, step);
        host::console_use_scripted("");
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
}

// A quit (a signal, the window closed) ends a line being typed, keeps ending lines, and leaves
// its Esc for the capture loop.
TEST_F(Console, AQuitEndsEveryLineReadAndLeavesEsc) {
    host::console_use_scripted("12");
    host::console_quit();
    std::string line;
    EXPECT_FALSE(host::con_readln(line));
    EXPECT_FALSE(host::con_readln(line));
    ASSERT_TRUE(host::con_keypressed());
    EXPECT_EQ(host::con_readkey(), 27);
}

}  // namespace
