// The benchmark programs' output in the formats they are asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::scoped_tempdir;

namespace {

const std::string build = MIRELATH_BUILD_DIR;
const std::string one = " --benchmark_filter='BM_getrealmidifreqs/nbuf:32/npoles:2$' --benchmark_min_time=0.001";

// JSON output is JSON alone, as an independent reader takes it; the block summary stays with
// the console table.
TEST(BenchOutput, JsonIsValidAndTheSummaryIsOnTheConsoleOnly) {
    if (!fs::exists(build + "/bench_analysis")) GTEST_SKIP() << "benchmarks not built";
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no JSON reader (/usr/bin/python3)";
    scoped_tempdir dir("bench");
    const std::string json = (dir.path() / "out.json").string();
    const std::string run = "'" + build + "/bench_analysis'" + one;
    ASSERT_EQ(std::system((run + " --benchmark_format=json >'" + json + "' 2>/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("/usr/bin/python3 -m json.tool '" + json + "' >/dev/null").c_str()), 0)
        << scoped_tempdir::read(json);
    EXPECT_EQ(scoped_tempdir::read(json).find("Whole analysis"), std::string::npos);

    const std::string text = (dir.path() / "out.txt").string();
    ASSERT_EQ(std::system((run + " >'" + text + "' 2>/dev/null").c_str()), 0);
    EXPECT_NE(scoped_tempdir::read(text).find("Whole analysis of one block (getrealmidifreqs):\n"
                                              "  nbuf:32/npoles:2: "),
              std::string::npos)
        << scoped_tempdir::read(text);
}

}  // namespace
