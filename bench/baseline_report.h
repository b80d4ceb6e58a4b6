#pragma once
// A console reporter that also prints, for every kit benchmark paired with a
// raw baseline, the ratio of their times per sample at the same arguments.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace KestravaBench {

// Declares that `benchmark` (a family name such as "BM_RecordOutputs") is
// compared with `baseline`; returns true so it can initialise a static.
bool PairWithBaseline(const std::string& benchmark, const std::string& baseline);

class BaselineReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  void PrintRatios() const;

 private:
  // family name -> arguments suffix -> ns per sample
  std::map<std::string, std::map<std::string, double>> ns_per_sample_;
};

}  // namespace KestravaBench
