/*
 * Keeps a results document that could not be delivered in a new file of the working directory and
 * reports the outcome on standard error. KeepUndeliveredResults calls SaveUndeliveredResults,
 * which joins SafeFileStem and the local time into a base name and tries numbered variants until
 * an exclusive create succeeds.
 */
#include "runtime/undelivered_results.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "model/local_time.h"
#include "workspace/utils/write_all.h"

namespace KestravaBase {
namespace {

// The name is cut to 100 characters before replacement, so a 150-character name gives a
// 100-character stem.
constexpr std::size_t kMaxStemLength = 100;
// The names tried are the base, then "-2" through "-1000".
constexpr int kMaxAttempts = 1000;

bool SafeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string SafeFileStem(const std::string& simulation) {
  std::string stem;
  for (char c : simulation.substr(0, kMaxStemLength)) stem += SafeCharacter(c) ? c : '_';
  if (stem.empty()) return "simulation";
  // "..x" becomes "_.x" and ".." becomes "_.".
  if (stem[0] == '.') stem[0] = '_';
  return stem;
}

std::string SaveUndeliveredResults(const std::string& simulation, const std::string& text,
                                   std::string* error) {
  const std::string base =
      SafeFileStem(simulation) + "-unsubmitted-" + LocalTimeText("%Y%m%d-%H%M%S");
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    const std::string file = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".json";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // Only an existing name moves on to the next number; any other open error ends the search at
      // once.
      if (errno == EEXIST) continue;
      *error = "cannot create " + file + ": " + std::strerror(errno);
      return "";
    }
    const bool written = WriteAll(fd, text + "\n");
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      *error = "cannot write " + file;
      ::unlink(file.c_str());
      return "";
    }
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
    // If the absolute path cannot be formed, the relative name is returned, which is still
    // non-empty and so still means success.
    return absolute.empty() ? file : absolute.string();
  }
  *error = "no free file name for " + base + ".json";
  return "";
}

void KeepUndeliveredResults(const std::string& simulation, const std::string& text) {
  std::string error;
  const std::string path = SaveUndeliveredResults(simulation, text, &error);
  if (!path.empty()) {
    std::cerr << "Kestrava workspace: the results document was not submitted; it is saved in "
              << path << std::endl;
  } else {
    std::cerr
        << "Kestrava workspace: the results document was not submitted and could not be saved ("
        << error << ")." << std::endl;
  }
}

}  // namespace KestravaBase
