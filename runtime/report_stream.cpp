#include "runtime/report_stream.h"

#include <iostream>

#include "runtime/command_line.h"

namespace KestravaBase {

std::ostream& ReportStream() {
  // With --results - the document owns standard output.
  return CommandLine::Get().results == "-" ? std::cerr : std::cout;
}

}  // namespace KestravaBase
