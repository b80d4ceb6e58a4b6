#pragma once
// Counts the bytes the process has allocated through operator new and not yet
// freed, so a benchmark can report the memory its data structures hold, and
// the peak of that figure over a stretch of work.
#include <cstddef>

namespace KestravaBench {

std::size_t LiveBytes();

// The highest LiveBytes since the last ResetPeakBytes.
std::size_t PeakBytes();
void ResetPeakBytes();

// Adds (or, negative, removes) memory taken outside operator new.
void CountExternalBytes(std::ptrdiff_t bytes);

}  // namespace KestravaBench
