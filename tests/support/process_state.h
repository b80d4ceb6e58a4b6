#pragma once
// Watching processes a test started, directly or through others, by what
// /proc says of them. Only looks: a process the test does not hold (its own
// unreaped child) may have gone and its id been taken by another.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "support/holds_within.h"

namespace KestravaTest {

// The state letter of the process ('R', 'S', 'T' when stopped, 'Z', ...), or
// '\0' when there is none.
inline char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end_of_name = text.rfind(") ");
  return end_of_name == std::string::npos || end_of_name + 2 >= text.size() ? '\0'
                                                                            : text[end_of_name + 2];
}

// Gone, or a zombie nobody reaped yet.
inline bool ProcessEnded(pid_t pid) {
  const char state = ProcessState(pid);
  return state == '\0' || state == 'Z' || state == 'X';
}

// The two process ids a program wrote to `file` ("<pid> <pid>"), once the
// file is there (within `limit`); {0, 0} when it did not come.
inline std::pair<pid_t, pid_t> AnnouncedPids(const std::filesystem::path& file,
                                             std::chrono::milliseconds limit) {
  std::pair<pid_t, pid_t> pids{0, 0};
  if (!HoldsWithin(limit, [&] { return std::filesystem::exists(file); })) return pids;
  std::ifstream(file) >> pids.first >> pids.second;
  return pids;
}

}  // namespace KestravaTest
