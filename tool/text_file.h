#pragma once
// Whole-file reads and writes of the tool's output and log files.
#include <filesystem>
#include <string>

namespace KestravaBase {

// Writes `text` and a final "\n" to the file (created, or truncated). A file
// that cannot be opened or written completely throws std::runtime_error
// "Cannot write <path>: <reason>": a missing or cut summary would read as a
// sweep that never finished.
void WriteTextFile(const std::filesystem::path& path, const std::string& text);

// The file's bytes; "" when it cannot be opened.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace KestravaBase
