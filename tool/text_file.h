#pragma once
// Whole-file reads and writes of the tool's output and log files.
#include <filesystem>
#include <string>

namespace KestravaBase {

// Opens a file the tool writes, for writing only: created with `mode` (before
// the umask) when missing, else truncated; with `exclusive` an existing file
// is refused. A symbolic link at the file's name is never followed (the open
// fails with ELOOP): the out-dir may be shared with the programs the tool runs,
// and a planted link would have the tool overwrite whatever it points to.
// Returns the descriptor (closed on exec), or -1 with errno set.
int OpenToolFile(const std::filesystem::path& path, unsigned mode = 0644, bool exclusive = false);

// Writes `text` and a final "\n" to the file (opened by OpenToolFile). A file
// that cannot be opened or written completely throws std::runtime_error
// "Cannot write <path>: <reason>": a missing or cut summary would read as a
// sweep that never finished.
void WriteTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace KestravaBase
