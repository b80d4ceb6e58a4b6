/*
 * Loops write() until every byte is out, retrying on EINTR.
 */
#include "workspace/utils/write_all.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace KestravaBase {

bool WriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace KestravaBase
