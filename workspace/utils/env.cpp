/*
 * Wraps getenv, setenv and unsetenv behind std::string, and parses on/off switches.
 */
#include "workspace/utils/env.h"

#include <cctype>
#include <cstdlib>

namespace KestravaBase {

std::string GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

bool ParseBool(const std::string& text) {
  std::string lower = text;
  // Lower-cased through unsigned char, since tolower on a negative char value is undefined. "YES"
  // matches; " yes" does not.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

}  // namespace KestravaBase
