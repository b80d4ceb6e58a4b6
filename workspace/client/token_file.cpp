#include "workspace/client/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <random>

#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "workspace/utils/read_all.h"
#include "workspace/utils/write_all.h"

namespace KestravaBase {

const char* const TokenFilePath = ".kestravatoken";

namespace {

std::string TemporaryName() {
  std::random_device random;
  return std::string(TokenFilePath) + "." + std::to_string(::getpid()) + "." +
         std::to_string(random()) + ".tmp";
}

// A saved login is a few kilobytes; anything larger is not one, and is not
// read into memory whole.
constexpr std::size_t kMaxTokenFileSize = 1024 * 1024;

// The file's text when it is a regular file of this user that group and
// others cannot read, of at most kMaxTokenFileSize bytes; false otherwise.
// The user's own file open to group or others is named on standard error
// with its fix; links and other users' files are refused without a word.
bool ReadPrivateFile(const char* path, std::string* text) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool own_file =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
  const bool open_to_others = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
  if (own_file && open_to_others) {
    std::cerr << "WARNING: ignoring " << path << ": it can be read by group or others; chmod 600 "
              << path << " to use it." << std::endl;
  }
  bool usable = own_file && !open_to_others;
  // The size is what the descriptor yields, not what fstat said a moment
  // ago: the file may grow meanwhile. A file cut short by a read error is no
  // saved login either.
  if (usable && !ReadAll(fd, kMaxTokenFileSize, *text)) {
    text->clear();
    usable = false;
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
