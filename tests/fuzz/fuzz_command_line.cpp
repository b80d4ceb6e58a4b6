// CommandLine::Parse on any argument list (the input split at NUL bytes, as
// /proc/self/cmdline is): it never fails, and what it keeps is consistent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/command_line.h"
#include "workspace/utils/process.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Contains(const std::vector<std::string>& words, const std::string& value) {
  for (const auto& word : words) {
    if (word == value) return true;
    const auto equals = word.find('=');
    if (equals != std::string::npos && word.substr(equals + 1) == value) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words =
      KestravaBase::SplitCommandLine(std::string(reinterpret_cast<const char*>(data), size));
  const KestravaBase::CommandLine parsed = KestravaBase::CommandLine::Parse(words);
  Require(parsed.error.empty() || parsed.error == "--inputs needs a file, or - for stdin" ||
          parsed.error == "--results needs a file, or - for stdout");
  // A value always comes from the arguments, never from the program name.
  if (!parsed.inputs.empty()) Require(words.size() > 1 && Contains(words, parsed.inputs));
  if (!parsed.results.empty()) Require(words.size() > 1 && Contains(words, parsed.results));
  // Parsing is a pure function of the words.
  const KestravaBase::CommandLine again = KestravaBase::CommandLine::Parse(words);
  Require(again.inputs == parsed.inputs && again.results == parsed.results &&
          again.error == parsed.error);
  return 0;
}
