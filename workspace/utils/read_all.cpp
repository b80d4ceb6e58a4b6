#include "workspace/utils/read_all.h"

#include <unistd.h>

#include <cerrno>

namespace KestravaBase {

bool ReadAll(int fd, std::size_t max_bytes, std::string& text) {
  const std::size_t start = text.size();
  char buffer[16384];
  for (;;) {
    // One byte past the limit is enough to know the file is too large. The
    // limit may be SIZE_MAX, so the byte is added only to a small room.
    const std::size_t left = max_bytes - (text.size() - start);
    const std::size_t room = left >= sizeof buffer ? sizeof buffer : left + 1;
    const ssize_t n = ::read(fd, buffer, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() - start > max_bytes) return false;
  }
}

}  // namespace KestravaBase
