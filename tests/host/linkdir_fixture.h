// A runtime directory of the test's own, so that no running Mirelath's mixer link is seen or
// touched, with the machine and its mixer at power-on.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/host/mixerlink.h"
#include "platform/pc/machine.h"
#include "platform/pc/mixer.h"

class LinkDirTest : public ::testing::Test {
  protected:
    explicit LinkDirTest(std::string tag) : tag_(std::move(tag)) {}
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_xdg = old != nullptr;
        if (old) old_xdg = old;
        root = std::filesystem::temp_directory_path() / ("mirelath-" + tag_ + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        pc::machine_reset();
        pc::mixer_reset();
    }
    void TearDown() override {
        host::mixerlink_close();
        if (had_xdg) {
            setenv("XDG_RUNTIME_DIR", old_xdg.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    bool had_xdg = false;
    std::string old_xdg;

  private:
    std::string tag_;
};
