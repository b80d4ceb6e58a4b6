/*
 * Reads the process's executable path and arguments; ReadCommandLine reads /proc/self/cmdline
 * whole and SplitCommandLine cuts it at each NUL.
 */
#include "workspace/utils/process.h"

#include <fstream>
#include <iterator>

namespace KestravaBase {

std::string SelfExePath() { return "/proc/self/exe"; }

std::vector<std::string> SplitCommandLine(const std::string& block) {
  std::vector<std::string> words;
  std::string::size_type start = 0;
  while (start < block.size()) {
    const auto end = block.find('\0', start);
    // A last word without its NUL; a trailing NUL instead ends the loop, since start then equals
    // the size.
    if (end == std::string::npos) {
      words.push_back(block.substr(start));
      break;
    }
    words.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::vector<std::string> ReadCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return {};
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SplitCommandLine(block);
}

}  // namespace KestravaBase
