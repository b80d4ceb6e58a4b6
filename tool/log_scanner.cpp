/*
 * Scans a log fed in arbitrary pieces while keeping memory bounded. Feed searches each piece,
 * joined to a carried tail, for the markers. It also cuts the bytes into lines that are held up to
 * kLongestLine bytes. EndLine records the value after any key prefix that begins the line. Finish
 * must follow the last Feed so that a final line without a line feed is read. ScanLogFile drives
 * Feed and Finish over one file.
 */
#include "tool/log_scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace KestravaBase {

LogScanner::LogScanner(std::vector<std::string> keys, std::vector<std::string> markers)
    : keys_(std::move(keys)),
      prefixes_(keys_.size()),
      values_(keys_.size()),
      markers_(std::move(markers)),
      seen_(markers_.size(), false) {
  for (std::size_t i = 0; i < keys_.size(); ++i) prefixes_[i] = keys_[i] + ": ";
  for (const std::string& marker : markers_) {
    // A marker that straddles two pieces has at most its length less one bytes in the earlier
    // piece; markers of 5 and 3 bytes keep 4. Empty markers are skipped so the subtraction cannot
    // wrap.
    if (!marker.empty()) marker_overlap_ = std::max(marker_overlap_, marker.size() - 1);
  }
}

void LogScanner::Feed(const char* data, std::size_t size) {
  if (size == 0) return;
  // A marker may straddle two pieces: the end of the last one is searched
  // with this one.
  std::string window = tail_;
  window.append(data, size);
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    // Once found, a marker is not searched for again.
    if (!seen_[i] && window.find(markers_[i]) != std::string::npos) seen_[i] = true;
  }
  // Keeps the last marker_overlap_ bytes of the window, or the whole window when it is shorter. An
  // overlap of 0 keeps nothing.
  tail_ = window.substr(window.size() - std::min(window.size(), marker_overlap_));

  const char* const end = data + size;
  while (data < end) {
    const char* const feed = std::find(data, end, '\n');
    // line_ never grows past kLongestLine, so room cannot underflow. Bytes beyond it are dropped
    // and only flagged.
    const std::size_t room = kLongestLine - line_.size();
    const std::size_t length = static_cast<std::size_t>(feed - data);
    line_.append(data, std::min(length, room));
    if (length > room) line_too_long_ = true;
    // No line feed remains, so the partial line waits for the next piece or for Finish.
    if (feed == end) break;
    EndLine();
    data = feed + 1;
  }
}

void LogScanner::Finish() {
  // An empty last line is skipped, because the final line feed has already ended the line before
  // it.
  if (!line_.empty() || line_too_long_) EndLine();
}

void LogScanner::EndLine() {
  // The carriage return of a CRLF line is dropped, but not from a truncated line, whose real end
  // was never held.
  if (!line_too_long_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // Each key whose prefix begins the line is updated, so keys that are prefixes of one another
    // can match the same line.
    if (line_.compare(0, prefixes_[i].size(), prefixes_[i]) == 0) {
      // A truncated line clears any earlier value instead of leaving the old one.
      values_[i] = line_too_long_ ? "" : line_.substr(prefixes_[i].size());
    }
  }
  line_.clear();
  line_too_long_ = false;
}

std::string LogScanner::Value(const std::string& key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return values_[i];
  }
  return "";
}

bool LogScanner::Seen(const std::string& marker) const {
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    if (markers_[i] == marker) return seen_[i];
  }
  return false;
}

void ScanLogFile(const std::filesystem::path& path, LogScanner& scanner, std::ostream* echo) {
  const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file >= 0) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = read(file, buffer, sizeof buffer);
      // A read interrupted by a signal is retried. An error or end of file stops reading and keeps
      // whatever was already fed.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      scanner.Feed(buffer, static_cast<std::size_t>(n));
      if (echo != nullptr) echo->write(buffer, n);
    }
    close(file);
  }
  // Runs even when the file could not be opened, so the scanner is finished exactly once.
  scanner.Finish();
}

}  // namespace KestravaBase
