// The requirements file: read, merge this simulation's entry, write a
// temporary file and rename it onto the file, all under the file's lock.
#include <cstdio>
#include <fstream>

#include "verification/file_lock.h"
#include "verification/requirements.h"

namespace KestravaBase {
namespace {

// The file's object, or an empty object when it is missing, unreadable,
// malformed or not an object.
nlohmann::json ReadDocument(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nlohmann::json::object();
  std::string content;
  char buffer[8192];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  const bool failed = std::ferror(file) != 0;  // e.g. a directory in the file's place
  std::fclose(file);
  if (failed) return nlohmann::json::object();
  nlohmann::json parsed = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

std::string Requirements::WriteFile(const std::string& path, const std::string& simulation,
                                    const std::string& time, bool passed,
                                    std::chrono::milliseconds lock_wait) const {
  const std::string lock_path = path + ".lock";
  FileLock lock(lock_path, lock_wait);
  // Without a usable lock file the write goes on unlocked: where the lock
  // file cannot be made, the temporary file cannot either, and that failure
  // is the one to report. A lock held by someone else is never overridden.
  if (lock.state() == FileLock::State::kTimedOut) return "cannot lock " + lock_path;

  nlohmann::json document = ReadDocument(path);
  document[simulation] = {{"time", time}, {"passed", passed}, {"requirements", ToJson()}};
  // Serialised before anything is written, so text that is not UTF-8 fails
  // without leaving a file behind.
  const std::string text = document.dump(2, ' ', /*ensure_ascii=*/false) + "\n";

  const std::string tmp = path + ".tmp";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    out.close();
    return "cannot write " + tmp;
  }
  // A failure that only shows when the data is flushed is a failed write too.
  out.close();
  if (!out) return "cannot write " + tmp;

  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return "cannot replace " + path;
  }
  return "";
}

}  // namespace KestravaBase
