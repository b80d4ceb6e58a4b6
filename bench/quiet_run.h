#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "kestrava.h"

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

// Whether the last run ended only because it ran offline, as every
// benchmark's run does (it contacts no workspace).
inline bool EndedOffline() {
  static const char kOffline[] = "Kestrava workspace: the simulation ran offline";
  return std::strncmp(kv_last_error_message(), kOffline, sizeof kOffline - 1) == 0;
}

// Runs the simulation with only the run itself timed and its report
// silenced; called and returning with the timing paused. A failed run skips
// the benchmark with its error.
inline void TimedQuietRun(benchmark::State& state, kv_simulation* simulation) {
  kv_status status;
  {
    QuietStdout quiet;
    state.ResumeTiming();
    status = kv_simulation_run(simulation);
    state.PauseTiming();
  }
  if (status != KV_OK && !EndedOffline()) state.SkipWithError(kv_last_error_message());
}

}  // namespace KestravaBench
