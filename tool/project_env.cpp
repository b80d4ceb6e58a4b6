// The connection's helpers that need no Workspace: the .env file in use, a
// program's fingerprint and the path of a simulation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "tool/cli_connection.h"
#include "workspace/utils/dot_env.h"
#include "workspace/utils/find_file_upwards.h"
#include "workspace/utils/fingerprint.h"
#include "workspace/utils/read_all.h"
#include "workspace/utils/url_encode.h"

namespace KestravaBase {
namespace {

// A command may search more than once (the sweep does when it goes on
// offline); one warning per file is enough.
void WarnIgnored(const std::string& path, const std::string& reason) {
  static std::set<std::string> warned;
  if (warned.insert(path).second) std::cerr << "WARNING: ignoring " << path << ": " << reason;
}

constexpr char kNotTheUsers[] = "it is not owned by you or can be written by group or others.\n";

static_assert(kDotEnvMaxBytes == std::size_t{1} << 20, "the warning below names the limit");

std::string CannotRead(int error) {
  return std::string("it cannot be read (") + std::strerror(error) + ").\n";
}

bool TrustedOwnerAndMode(const struct stat& info) {
  return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Offered each regular file named ".env" on the way up. A found .env is
// taken only when it is the user's own and nobody else may change it, since a
// file planted in a shared parent folder would otherwise choose the project
// root, the login, the Workspace host and the programs run. The file is
// judged and read through one descriptor, so that what was judged is what is
// read; a symbolic link is not followed, as it would let others point the
// search at any file of the user's. `text` receives the content, or nothing
// when the file taken cannot be read; the search then ends all the same, as
// this is the project's file, but the user is told why it was not used.
bool TakeEnvFile(const std::string& path, std::optional<std::string>& text) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ELOOP) {
      WarnIgnored(path, "it is a symbolic link.\n");
      return false;
    }
    // Not opened, so nothing of it is read: it is judged by its name alone.
    struct stat info {};
    const int open_error = errno;
    if (stat(path.c_str(), &info) != 0 || !TrustedOwnerAndMode(info)) {
      WarnIgnored(path, kNotTheUsers);
      return false;
    }
    WarnIgnored(path, CannotRead(open_error));
    text.reset();
    return true;
  }
  struct stat info {};
  const bool regular = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
  const bool trusted = regular && TrustedOwnerAndMode(info);
  if (regular && !trusted) WarnIgnored(path, kNotTheUsers);
  std::string content;
  errno = 0;
  // Judged a regular file above: only the bounded read is left to do.
  const bool read_whole = trusted && ReadAll(descriptor, kDotEnvMaxBytes, content);
  const int read_error = errno;
  close(descriptor);
  if (!trusted) return false;  // also what is no longer a regular file by now
  if (read_whole) {
    text = std::move(content);
  } else {
    text.reset();
    WarnIgnored(path, content.size() > kDotEnvMaxBytes ? std::string("it is larger than 1 MiB.\n")
                                                       : CannotRead(read_error ? read_error : EIO));
  }
  return true;
}

}  // namespace

std::string LoadProjectEnvFile(const std::string& env_option) {
  if (!env_option.empty()) return LoadDotEnv(env_option, false) >= 0 ? env_option : "";
  std::optional<std::string> text;
  const std::string path = FindFileUpwards(
      ".env", "", [&text](const std::string& found) { return TakeEnvFile(found, text); });
  if (path.empty() || !text) return "";
  std::istringstream in(*text);
  ApplyDotEnv(ReadDotEnv(in), false);
  return path;
}

std::uint64_t FingerprintOfFile(const std::string& path) { return FileFingerprint(path); }

std::string SimulationPath(const std::string& simulation) {
  return "/simulations/" + UrlEncode(simulation);
}

}  // namespace KestravaBase
