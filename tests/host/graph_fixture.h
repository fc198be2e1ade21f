// Shared by the graphics and screen tests: a fresh machine with graphics started headless from
// the build directory's driver file, a fresh temporary folder, and pixel helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/framebuffer.h"
#include "platform/host/graph.h"
#include "platform/pc/machine.h"

namespace graphtest {

inline std::string build_dir() { return MIRELATH_BUILD_DIR; }
inline std::string source_dir() { return MIRELATH_SOURCE_DIR; }

// A new empty folder under the system's temporary directory, removed with the object.
struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mirelath-graph-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) std::abort();
        path = buf.data();
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline int at(int x, int y) { return host::framebuffer_at(x, y); }

// Pixels of colour c inside the screen rectangle (x1, y1)-(x2, y2), corners included.
inline int count(int c, int x1, int y1, int x2, int y2) {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) n += at(x, y) == c;
    return n;
}
inline int count_all(int c) { return count(c, 0, 0, host::screen_width - 1, host::screen_height - 1); }

// The x positions in row y (from x1 to x2) holding colour c.
inline std::vector<int> row_hits(int y, int x1, int x2, int c) {
    std::vector<int> xs;
    for (int x = x1; x <= x2; ++x)
        if (at(x, y) == c) xs.push_back(x);
    return xs;
}
inline std::vector<int> column_hits(int x, int y1, int y2, int c) {
    std::vector<int> ys;
    for (int y = y1; y <= y2; ++y)
        if (at(x, y) == c) ys.push_back(y);
    return ys;
}

class Graphics : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::machine_reset();
        host::graphics_configure(host::display_kind::none, "");
        start();
    }
    void TearDown() override {
        if (host::graphics_active()) host::closegraph();
        host::graphics_configure(host::display_kind::none, "");
        host::graphresult();
    }
    void start() {
        int driver = host::Detect, mode = 0;
        host::initgraph(driver, mode, build_dir());
        ASSERT_EQ(host::graphresult(), host::grOk);
    }
};

}  // namespace graphtest
