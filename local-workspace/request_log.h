#pragma once
// One line per request on standard error: "<server>: <method> <path> <status>".
// The query string and bodies are never written (they can carry codes,
// passwords and tokens), and control characters in the path are masked.
#include <string>

#include <httplib.h>

namespace KestravaBase::LocalWorkspace {

httplib::Logger RequestLogger(const std::string& server_name);

// Writes one line to standard error as a whole, even with many threads.
void LogLine(const std::string& line);

}  // namespace KestravaBase::LocalWorkspace
