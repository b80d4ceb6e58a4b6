#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace KestravaBench {

// Sends standard output to /dev/null while it lives: the end-of-run report is
// not the per-step cost and would clutter the console.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

}  // namespace KestravaBench
