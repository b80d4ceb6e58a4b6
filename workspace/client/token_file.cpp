#include "workspace/client/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <random>

#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "workspace/utils/write_all.h"

namespace KestravaBase {

const char* const TokenFilePath = ".kestravatoken";

namespace {

std::string TemporaryName() {
  std::random_device random;
  return std::string(TokenFilePath) + "." + std::to_string(::getpid()) + "." +
         std::to_string(random()) + ".tmp";
}

// The file's text when it is a regular file of this user that group and
// others cannot read; false otherwise.
bool ReadPrivateFile(const char* path, std::string* text) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  if (usable) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return usable;
}

}  // namespace

void TokenFile::Save(const SavedTokens& tokens) {
  json document = json::object();
  document["access_token"] = tokens.access_token;
  document["refresh_token"] = tokens.refresh_token;
  const std::string text = document.dump();

  // Exclusive creation with 0600 from the first moment, never through a link.
  const std::string temporary = TemporaryName();
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::cerr << "Failed to open token file!" << std::endl;
    return;
  }
  // The umask may have taken bits away; the file must be exactly 0600.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text);
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(temporary.c_str(), TokenFilePath) != 0) {
    ::unlink(temporary.c_str());
    std::cerr << "Failed to open token file!" << std::endl;
  }
}

SavedTokens TokenFile::Load() {
  SavedTokens tokens;
  std::string text;
  if (!ReadPrivateFile(TokenFilePath, &text) || text.empty()) return tokens;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception&) {
    tokens.access_token = text;
    return tokens;
  }
  if (!document.is_object()) return tokens;
  try {
    if (document.contains("access_token"))
      tokens.access_token = document["access_token"].get<std::string>();
    if (document.contains("refresh_token"))
      tokens.refresh_token = document["refresh_token"].get<std::string>();
  } catch (const json::exception&) {
  }
  return tokens;
}

void TokenFile::Remove() { ::unlink(TokenFilePath); }

}  // namespace KestravaBase
