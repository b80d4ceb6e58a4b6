#include "runtime/report_stream.h"

#include <iostream>

namespace KestravaBase {

std::ostream& ReportStream() { return std::cout; }

}  // namespace KestravaBase
