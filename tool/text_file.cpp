/*
 * Opens the tool's output files without following symbolic links and writes whole text files,
 * turning each failed open, write or close into a runtime_error that names the path.
 */
#include "tool/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "workspace/utils/write_all.h"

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
  // errno is cleared so that a short write that sets no errno can be told apart and reported as
  // EIO.
  errno = 0;
  if (!WriteAll(file, text + "\n")) {
    const int error = errno != 0 ? errno : EIO;  // a write that wrote nothing
    close(file);
    throw failure(error);
  }
  if (close(file) != 0) throw failure(errno);
}

}  // namespace KestravaBase
