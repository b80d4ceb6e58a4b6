#pragma once
// FileLock: an exclusive advisory lock (flock) on a lock file, held for the
// object's life. It serialises writers in different processes and in
// different threads of one process, and is released by the system when its
// holder dies, so a crashed writer leaves no stale lock.
#include <chrono>
#include <string>

namespace KestravaBase {

class FileLock {
 public:
  enum class State {
    kLocked,
    // The lock file could not be opened or created.
    kNoLockFile,
    // Another holder kept the lock for the whole wait.
    kTimedOut,
  };

  // Opens (creating when needed, mode 0600) the lock file at path, never
  // through a symbolic link, and waits at most `wait` for the lock.
  FileLock(const std::string& path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  State state() const { return state_; }

 private:
  int fd_ = -1;
  State state_ = State::kNoLockFile;
};

}  // namespace KestravaBase
