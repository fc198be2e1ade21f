/*
 * Exercises a chain of exit procedures linked through the single pointer pc::exitproc. Each
 * procedure's installation saves the previous pointer, and the procedure puts it back when it
 * runs, so the chain unwinds newest first and ends at null. The parameterized test ends the
 * program by returning, by halt and by runerror, and expects the same log each time with the
 * matching exit code.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/exitchain.h"

namespace {

std::string log;
pc::exit_proc saved_a = nullptr;
pc::exit_proc saved_b = nullptr;

void proc_a() {
    pc::exitproc = saved_a;
    log += "a";
}
void proc_b() {
    pc::exitproc = saved_b;
    log += "b";
}

void install_both() {
    saved_a = pc::exitproc;
    pc::exitproc = &proc_a;
    // Here saved_b becomes proc_a, so the links run proc_b, proc_a, then whatever pointer was
    // there before.
    saved_b = pc::exitproc;
    pc::exitproc = &proc_b;
}

struct Case {
    const char* name;
    void (*main_proc)();
    int code;
};

class ExitChain : public ::testing::TestWithParam<Case> {};

TEST_P(ExitChain, EveryEndRunsTheChainOnceNewestFirst) {
    pc::exitchain_reset();
    log.clear();
    const Case& c = GetParam();
    EXPECT_EQ(pc::run_program(c.main_proc), c.code);
    EXPECT_EQ(log, "ba");
    EXPECT_EQ(pc::exitproc, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitChain,
                         ::testing::Values(Case{"normal", +[] { install_both(); }, 0},
                                           Case{"halt",
                                                +[] {
                                                    install_both();
                                                    pc::halt(3);
                                                },
                                                3},
                                           Case{"runerror",
                                                +[] {
                                                    install_both();
                                                    pc::runerror(203);
                                                },
                                                203}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ExitChainRemoval, AProcedureThatRemovesItselfEarlyDoesNotRunAgain) {
    pc::exitchain_reset();
    log.clear();
    EXPECT_EQ(pc::run_program(+[] {
                  install_both();
                  // This logs "b" and sets exitproc back to proc_a, leaving only proc_a to add "a"
                  // at exit.
                  proc_b();  // called directly, as the program does at shutdown
              }),
              0);
    EXPECT_EQ(log, "ba");
}

}  // namespace
