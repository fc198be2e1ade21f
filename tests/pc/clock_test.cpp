// The clock's watch: a hook that runs at a boundary only when the count it watches has moved
// on from the one it last heard, or when it has not run for its number of boundaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/machine.h"

namespace {

struct listener {
    uint64_t rung = 0;
    uint64_t heard = 0;
    std::vector<int> at;  // the boundaries it ran at
    int boundary = 0;
    static void run(void* self) {
        auto* l = static_cast<listener*>(self);
        l->at.push_back(l->boundary);
        l->heard = l->rung;
    }
    // Crosses n boundaries, ringing before those in `rings`.
    void cross(int n, const std::vector<int>& rings = {}) {
        for (int i = 0; i < n; ++i) {
            ++boundary;
            for (int r : rings)
                if (r == boundary) ++rung;
            pc::boundary();
        }
    }
};

class ClockWatch : public ::testing::Test {
  protected:
    void SetUp() override { pc::machine_reset(); }
    void TearDown() override { pc::machine_reset(); }
};

TEST_F(ClockWatch, RunsAtTheBoundaryAfterARingAndEveryNthBoundaryOtherwise) {
    const struct {
        const char* name;
        unsigned every;
        std::vector<int> rings;
        int boundaries;
        std::vector<int> runs;
    } cases[] = {
        {"never rung", 4, {}, 13, {4, 8, 12}},
        {"rung once", 100, {3}, 10, {3}},
        {"rung twice in a row", 100, {5, 6}, 10, {5, 6}},
        {"a ring restarts the count", 4, {2}, 11, {2, 6, 10}},
        {"every boundary", 1, {}, 3, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::machine_reset();
        listener l;
        pc::boundary_watch(&l.rung, &l.heard, c.every, &listener::run, &l);
        l.cross(c.boundaries, c.rings);
        EXPECT_EQ(l.at, c.runs);
    }
}

TEST_F(ClockWatch, RemovedOrResetItRunsNoMore) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "removed");
        pc::machine_reset();
        listener l;
        pc::boundary_watch(&l.rung, &l.heard, 2, &listener::run, &l);
        l.cross(2);
        EXPECT_EQ(l.at, (std::vector<int>{2}));
        if (reset) {
            pc::clock_reset();
        } else {
            pc::clock_remove(&l);
        }
        l.cross(6, {3, 5});
        EXPECT_EQ(l.at, (std::vector<int>{2}));
    }
}

}  // namespace
