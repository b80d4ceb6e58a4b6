#pragma once
// Points standard output at /dev/full for one scope, so a test can see what a
// writer does when the disk (or the pipe's reader) takes nothing. On the way
// out, whatever stdio still buffers is dropped, since it could never have been
// written, and the real standard output comes back.
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace KestravaBase {

class FullStandardOutput {
 public:
  FullStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ok_ = saved_ >= 0 && full >= 0 && ::dup2(full, 1) == 1;
    if (full >= 0) ::close(full);
  }
  ~FullStandardOutput() {
    __fpurge(stdout);
    std::cout.clear();
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  FullStandardOutput(const FullStandardOutput&) = delete;
  FullStandardOutput& operator=(const FullStandardOutput&) = delete;

  // False when the redirection could not be set up.
  bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = false;
};

}  // namespace KestravaBase
