#include "verification/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace KestravaBase {

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
  // Never through a link: one planted at the lock's name must not make the
  // lock create or open some other file.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      state_ = State::kLocked;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // A file system without locks: the caller decides what to do unlocked.
      state_ = State::kNoLockFile;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      state_ = State::kTimedOut;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace KestravaBase
