// LoadDotEnv on any file content: every assignment it reports has a trimmed,
// non-empty key without "=", and with override the environment then holds the
// last value of each key. The environment is restored after every input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "workspace/utils/dot_env.h"
#include "workspace/utils/trim.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const std::string& ScratchFile() {
  static const std::string path = "/tmp/kestrava-fuzz-dotenv-" + std::to_string(getpid());
  static const bool cleanup = [] {
    std::atexit([] { std::remove(path.c_str()); });
    return true;
  }();
  (void)cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  const KestravaBase::DotEnvAssignments assignments = KestravaBase::ReadDotEnv(in);
  for (const auto& assignment : assignments) {
    const std::string& key = assignment.first;
    Require(!key.empty() && key == KestravaBase::Trim(key));
    Require(key.find('=') == std::string::npos && key.find('\n') == std::string::npos);
  }

  // What the variables hold now, to put back afterwards. Keys are used as C
  // strings, exactly as the environment sees them.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& assignment : assignments) {
    const std::string name = assignment.first.c_str();
    const char* value = std::getenv(name.c_str());
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::ofstream(ScratchFile(), std::ios::binary | std::ios::trunc) << text;
  const int count = KestravaBase::LoadDotEnv(ScratchFile(), true);
  Require(count == static_cast<int>(assignments.size()));
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    const auto& assignment = assignments[i];
    const bool plain_key = assignment.first.find('\0') == std::string::npos;
    bool last = true;
    for (std::size_t j = i + 1; j < assignments.size(); ++j) {
      if (std::strcmp(assignments[j].first.c_str(), assignment.first.c_str()) == 0) last = false;
    }
    if (!plain_key || !last) continue;
    const char* value = std::getenv(assignment.first.c_str());
    Require(value != nullptr && std::strcmp(value, assignment.second.c_str()) == 0);
  }

  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->first.empty()) continue;
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  return 0;
}
