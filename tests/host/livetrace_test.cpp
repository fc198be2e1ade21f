// The live path's recorder: what the device's callbacks and the card's reads hand it, written
// in the order of their times in the format the latency benchmark reads.
#include "platform/host/livetrace.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/tempdir.h"

namespace {

using testsupport::scoped_tempdir;

TEST(LiveRecorder, WritesEveryEventInTheOrderOfItsTime) {
    scoped_tempdir dir("livetrace");
    const std::string file = (dir.path() / "trace.txt").string();
    host::live_recorder r(file);
    r.device(48000, 256);
    const std::vector<float> quiet(4, 0.0f);
    const std::vector<float> loud_at_2 = {0.0f, 0.01f, -0.5f, 0.3f};
    r.callback(100, quiet.data(), quiet.size());
    r.start(150);
    r.callback(200, loud_at_2.data(), loud_at_2.size());
    r.read(200, 0, quiet.data(), 3);  // a callback and a read at one time: the callback first
    r.read(350, 3, loud_at_2.data(), 4);
    r.callback(400, quiet.data(), 2);
    r.write();
    EXPECT_EQ(scoped_tempdir::read(file),
              "dev 48000 256\n"
              "cb 100 4 -1\n"
              "st 150\n"
              "cb 200 4 2\n"
              "rd 200 0 3 -1\n"
              "rd 350 3 4 2\n"
              "cb 400 2 -1\n");
}

TEST(LiveRecorder, OnlyWhenTheEnvironmentNamesAFile) {
    unsetenv("MIRELATH_LIVE_TRACE");
    EXPECT_EQ(host::live_recorder::from_environment(), nullptr);
    setenv("MIRELATH_LIVE_TRACE", "/dev/null", 1);
    EXPECT_NE(host::live_recorder::from_environment(), nullptr);
    unsetenv("MIRELATH_LIVE_TRACE");
}

}  // namespace
