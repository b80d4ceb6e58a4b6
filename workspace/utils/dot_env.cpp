#include "workspace/utils/dot_env.h"

#include <fstream>

#include "workspace/utils/env.h"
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

int LoadDotEnv(const std::string& path, bool override) {
  std::ifstream in(path);
  if (!in) return -1;
  const DotEnvAssignments assignments = ReadDotEnv(in);
  for (const auto& assignment : assignments) {
    if (override || GetEnv(assignment.first).empty()) SetEnv(assignment.first, assignment.second);
  }
  return static_cast<int>(assignments.size());
}

}  // namespace KestravaBase
