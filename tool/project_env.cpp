// The connection's helpers that need no Workspace: the .env file in use, a
// program's fingerprint and the path of a simulation.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "tool/cli_connection.h"
#include "workspace/utils/dot_env.h"
#include "workspace/utils/find_file_upwards.h"
#include "workspace/utils/fingerprint.h"
#include "workspace/utils/url_encode.h"

namespace KestravaBase {
namespace {

// A found .env is trusted only when it is the user's own and nobody else may
// change it.
bool TrustedEnvFile(const std::string& path) {
  struct stat info {};
  const bool trusted = stat(path.c_str(), &info) == 0 && info.st_uid == geteuid() &&
                       (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!trusted) {
    std::cerr << "WARNING: ignoring " << path
              << ": it is not owned by you or can be written by group or others.\n";
  }
  return trusted;
}

}  // namespace

std::string LoadProjectEnvFile(const std::string& env_option) {
  const std::string path =
      !env_option.empty() ? env_option : FindFileUpwards(".env", "", TrustedEnvFile);
  if (!path.empty() && LoadDotEnv(path, false) >= 0) return path;
  return "";
}

std::uint64_t FingerprintOfFile(const std::string& path) { return FileFingerprint(path); }

std::string SimulationPath(const std::string& simulation) {
  return "/simulations/" + UrlEncode(simulation);
}

}  // namespace KestravaBase
