/*
 * Searches for a named regular file from a start directory up to the root, with an optional
 * filter. The form without a filter passes one that accepts every candidate.
 */
#include "workspace/utils/find_file_upwards.h"

#include <filesystem>
#include <system_error>

namespace KestravaBase {

std::string FindFileUpwards(const std::string& file_name, const std::string& start_directory) {
  return FindFileUpwards(file_name, start_directory, [](const std::string&) { return true; });
}

std::string FindFileUpwards(const std::string& file_name, const std::string& start_directory,
                            const std::function<bool(const std::string& path)>& accept) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path directory =
      start_directory.empty() ? fs::current_path(error) : fs::absolute(start_directory, error);
  if (error) return "";
  for (;;) {
    const fs::path candidate = directory / file_name;
    std::error_code query_error;
    // A failed query counts as no file here and the walk goes on. accept is consulted only for
    // regular files.
    if (fs::is_regular_file(candidate, query_error) && accept(candidate.string()))
      return candidate.string();
    if (!directory.has_parent_path()) return "";
    fs::path parent = directory.parent_path();
    // At the root the parent equals the directory, which ends the walk.
    if (parent == directory) return "";
    directory = std::move(parent);
  }
}

}  // namespace KestravaBase
