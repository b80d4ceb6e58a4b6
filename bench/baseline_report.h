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

// A counter of the time each of `items` took per iteration, in seconds;
// the reporter reads "ns_per_sample" counters made this way.
inline benchmark::Counter TimePer(const benchmark::State& state, double items) {
  return benchmark::Counter(items * static_cast<double>(state.iterations()),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class BaselineReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  void PrintRatios() const;

 private:
  // family name -> arguments suffix -> ns per sample
  std::map<std::string, std::map<std::string, double>> ns_per_sample_;
};

}  // namespace KestravaBench
