// Runs every benchmark, then prints each kit benchmark's time per sample as a
// ratio to its raw baseline of the same size.
#include <benchmark/benchmark.h>

#include "baseline_report.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  KestravaBench::BaselineReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
