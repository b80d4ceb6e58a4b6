#pragma once
// Where the end-of-run reports go: standard output, or standard error while
// the results document itself is written to standard output (--results -).
#include <ostream>

namespace KestravaBase {

std::ostream& ReportStream();

}  // namespace KestravaBase
