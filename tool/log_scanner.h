#pragma once
// Reading a run's log as it streams by, keeping only what the tool looks at:
// a log may be far larger than memory.
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace KestravaBase {

class LogScanner {
 public:
  // A line longer than this is not held whole: a key on it yields "".
  static constexpr std::size_t kLongestLine = 64 * 1024;

  // `keys` name the values to keep (see Value); `markers` (texts without a
  // line feed) are looked for anywhere in the log.
  LogScanner(std::vector<std::string> keys, std::vector<std::string> markers);

  // The next bytes of the log, in any pieces.
  void Feed(const char* data, std::size_t size);
  // Ends the log: a last line without a line feed counts.
  void Finish();

  // The value of the last line that began with `key` and ": " ("" when none
  // did, or when that line was longer than kLongestLine). Only for the keys
  // given to the constructor.
  std::string Value(const std::string& key) const;
  // Whether `marker` occurred; only for the markers given to the constructor.
  bool Seen(const std::string& marker) const;

 private:
  void EndLine();

  std::vector<std::string> keys_;
  std::vector<std::string> prefixes_;  // each key and ": ", as lines begin
  std::vector<std::string> values_;
  std::vector<std::string> markers_;
  std::vector<bool> seen_;
  std::size_t marker_overlap_ = 0;  // the longest marker's length less one
  std::string tail_;                // the last marker_overlap_ bytes fed
  std::string line_;                // the current line, up to kLongestLine bytes
  bool line_too_long_ = false;
};

// Feeds the file at `path` to `scanner` piece by piece and finishes it,
// writing each piece to `echo` unless it is null. A file that cannot be opened
// (a symbolic link at its name included) reads as empty.
void ScanLogFile(const std::filesystem::path& path, LogScanner& scanner, std::ostream* echo);

}  // namespace KestravaBase
