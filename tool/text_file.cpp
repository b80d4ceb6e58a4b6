#include "tool/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KestravaBase {

int OpenToolFile(const std::filesystem::path& path, unsigned mode, bool exclusive) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  return open(path.c_str(), flags, static_cast<mode_t>(mode));
}

void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
  auto failure = [&](int error) {
    return std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(error));
  };
  const int file = OpenToolFile(path);
  if (file < 0) throw failure(errno);
  const std::string content = text + "\n";
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(file, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      close(file);
      throw failure(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(file) != 0) throw failure(errno);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace KestravaBase
