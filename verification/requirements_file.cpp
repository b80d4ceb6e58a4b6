// The requirements file: read, merge this simulation's entry, write a
// temporary file and rename it onto the file, all under the file's lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "verification/file_lock.h"
#include "verification/requirements.h"

namespace KestravaBase {
namespace {

// The file's object, or an empty object when it is missing, unreadable,
// refused by `read` or not an object.
json ReadDocument(const std::string& path, Requirements::JsonReader read) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return json::object();
  std::string content;
  char buffer[8192];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  const bool failed = std::ferror(file) != 0;  // e.g. a directory in the file's place
  std::fclose(file);
  if (failed) return json::object();
  json parsed = read(content);
  return parsed.is_object() ? parsed : json::object();
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string Requirements::WriteFile(const std::string& path, const std::string& simulation,
                                    const std::string& time, bool passed, JsonReader read,
                                    std::chrono::milliseconds lock_wait) const {
  const std::string lock_path = path + ".lock";
  FileLock lock(lock_path, lock_wait);
  // Without a usable lock file the write goes on unlocked: where the lock
  // file cannot be made, the temporary file cannot either, and that failure
  // is the one to report. A lock held by someone else is never overridden.
  if (lock.state() == FileLock::State::kTimedOut) return "cannot lock " + lock_path;

  json document = ReadDocument(path, read);
  document[simulation] = {{"time", time}, {"passed", passed}, {"requirements", ToJson()}};
  // Serialised before anything is written, so text that is not UTF-8 fails
  // without leaving a file behind.
  const std::string text = document.dump(2, ' ', /*ensure_ascii=*/false) + "\n";

  // A fresh name, created exclusively (mode 0600): a link or file that
  // someone placed beside the file is never opened, so the write can neither
  // land in another file nor install a link by the rename. Messages name the
  // temporary file by its stem.
  const std::string tmp_stem = path + ".tmp";
  std::string tmp = tmp_stem + ".XXXXXX";
  const int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) return "cannot write " + tmp_stem;
  // The file keeps the permissions it had.
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 0777);
  }
  // A failure that only shows when the data is flushed is a failed write too.
  bool written = WriteAll(fd, text);
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(tmp.c_str());
    return "cannot write " + tmp_stem;
  }

  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return "cannot replace " + path;
  }
  return "";
}

}  // namespace KestravaBase
