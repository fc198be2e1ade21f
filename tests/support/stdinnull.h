// Standard input at its end (as in a run started with </dev/null) for the life of a test; the
// real standard input comes back at the end of the scope.
#pragma once
#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class scoped_stdin_null {
  public:
    scoped_stdin_null() : saved_(dup(STDIN_FILENO)) {
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            close(null);
        }
    }
    ~scoped_stdin_null() {
        if (saved_ < 0) return;
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    scoped_stdin_null(const scoped_stdin_null&) = delete;
    scoped_stdin_null& operator=(const scoped_stdin_null&) = delete;

  private:
    int saved_;
};

}  // namespace testsupport
