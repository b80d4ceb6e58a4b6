#pragma once
// The search for a project file (such as ".env") in a directory and its
// parents.
#include <functional>
#include <string>

namespace KestravaBase {

// The path of the nearest regular file named `file_name` in `start_directory`
// (the working directory when empty) or one of its parents, the root last.
// Symbolic links are followed; a directory of that name does not count.
// "" when there is none or the directory cannot be determined.
std::string FindFileUpwards(const std::string& file_name, const std::string& start_directory);

// The same search, but a regular file that `accept` turns down is passed
// over and the search goes on in the parent.
std::string FindFileUpwards(const std::string& file_name, const std::string& start_directory,
                            const std::function<bool(const std::string& path)>& accept);

}  // namespace KestravaBase
