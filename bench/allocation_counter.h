#pragma once
// Counts the bytes the process has allocated through operator new and not yet
// freed, so a benchmark can report the memory its data structures hold.
#include <cstddef>

namespace KestravaBench {

std::size_t LiveBytes();

}  // namespace KestravaBench
