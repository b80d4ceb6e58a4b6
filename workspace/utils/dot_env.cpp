#include "workspace/utils/dot_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "workspace/utils/env.h"
#include "workspace/utils/read_all.h"
#include "workspace/utils/trim.h"

namespace KestravaBase {
namespace {

bool Quoted(const std::string& value) {
  if (value.size() < 2) return false;
  const char first = value.front();
  return (first == '"' || first == '\'') && value.back() == first;
}

// The assignment of one line; false for a line that holds none.
bool ReadAssignment(const std::string& raw, std::pair<std::string, std::string>& out) {
  std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return false;
  if (line.size() > 6 && line.compare(0, 7, "export ") == 0) {
    line = Trim(line.substr(7));
    if (line.empty()) return false;
  }
  const auto equals = line.find('=');
  if (equals == std::string::npos) return false;
  std::string key = Trim(line.substr(0, equals));
  if (key.empty()) return false;
  std::string value = Trim(line.substr(equals + 1));
  if (Quoted(value)) {
    value = value.substr(1, value.size() - 2);
  } else {
    const auto comment = value.find(" #");
    if (comment != std::string::npos) value = Trim(value.substr(0, comment));
  }
  out = {std::move(key), std::move(value)};
  return true;
}

}  // namespace

DotEnvAssignments ReadDotEnv(std::istream& in) {
  DotEnvAssignments assignments;
  std::string line;
  std::pair<std::string, std::string> assignment;
  while (std::getline(in, line)) {
    if (ReadAssignment(line, assignment)) assignments.push_back(std::move(assignment));
  }
  return assignments;
}

bool ReadDotEnvText(int descriptor, std::string& text) {
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  text.clear();
  // Checked as it is read, so that a file growing without end is given up.
  return ReadAll(descriptor, kDotEnvMaxBytes, text);
}

int ApplyDotEnv(const DotEnvAssignments& assignments, bool override) {
  for (const auto& assignment : assignments) {
    if (override || GetEnv(assignment.first).empty()) SetEnv(assignment.first, assignment.second);
  }
  return static_cast<int>(assignments.size());
}

int LoadDotEnv(const std::string& path, bool override) {
  // Non-blocking, so that a pipe of that name cannot hold the caller until a
  // writer comes; the type check that follows refuses it.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return -1;
  std::string text;
  const bool read_whole = ReadDotEnvText(descriptor, text);
  close(descriptor);
  if (!read_whole) return -1;
  std::istringstream in(text);
  return ApplyDotEnv(ReadDotEnv(in), override);
}

}  // namespace KestravaBase
