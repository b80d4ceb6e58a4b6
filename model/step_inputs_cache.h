#pragma once
// The process-wide cache of parsed step-input documents.

namespace KestravaBase {

// Empties the cache; every run starts with it empty.
void ClearStepInputsCache();

}  // namespace KestravaBase
