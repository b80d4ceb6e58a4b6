#pragma once
// Writing a whole text to a file descriptor, through short writes and
// interrupted calls.
#include <string_view>

namespace KestravaBase {

// Writes all of `data` to `fd`; false when a write fails or writes nothing.
bool WriteAll(int fd, std::string_view data);

}  // namespace KestravaBase
