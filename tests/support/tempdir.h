// A fresh temporary directory made the current one for the life of a test.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// Moves the whole process into a new directory and undoes that at the end of the scope. Working
// directory and PATH are process-wide, so overlapping objects must end in reverse order of their
// making.
class scoped_tempdir {
  public:
    explicit scoped_tempdir(const std::string& tag) {
        // mkdtemp overwrites the six Xs in place, so the template must be a writable string.
        std::string templ = (std::filesystem::temp_directory_path() / ("mirelath-" + tag + "-XXXXXX")).string();
        path_ = mkdtemp(templ.data());
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
        // PATH is only saved here; a test may then change it, for instance to put its scripts
        // first, and the destructor puts it back.
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
    }
    ~scoped_tempdir() {
        std::filesystem::current_path(old_);
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        setenv("PATH", old_path_.c_str(), 1);
    }
    const std::filesystem::path& path() const { return path_; }

    // An executable script standing in for an outside program.
    static void write_script(const std::filesystem::path& p, const std::string& body) {
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

  private:
    std::filesystem::path path_, old_;
    std::string old_path_;
};

}  // namespace testsupport
