#pragma once
// Reading what is left of a file descriptor, through short reads and
// interrupted calls, without letting an outsized file into memory.
#include <cstddef>
#include <string>

namespace KestravaBase {

// Appends the rest of `fd` to `text`. False when a read fails or more than
// `max_bytes` arrive (reading stops at the first byte too many); `text` then
// holds what was read so far.
bool ReadAll(int fd, std::size_t max_bytes, std::string& text);

}  // namespace KestravaBase
