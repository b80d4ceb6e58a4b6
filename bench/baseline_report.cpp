/*
 * Keeps a process-wide list of benchmark and baseline family pairs, filled by PairWithBaseline
 * from static initialisers. The list is a function-local static, so it is constructed on first use
 * even when called from another file's initialiser. The reporter records each run's ns_per_sample
 * by family and argument suffix, then passes the runs on to the console output. PrintRatios,
 * called after all runs, prints each pair's times at the suffixes both share.
 */
#include "baseline_report.h"

#include <cstdio>
#include <utility>

namespace KestravaBench {
namespace {

std::vector<std::pair<std::string, std::string>>& Pairs() {
  static std::vector<std::pair<std::string, std::string>> pairs;
  return pairs;
}

}  // namespace

bool PairWithBaseline(const std::string& benchmark, const std::string& baseline) {
  Pairs().emplace_back(benchmark, baseline);
  return true;
}

void BaselineReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    const std::string name = run.benchmark_name();
    const auto slash = name.find('/');
    const std::string family = name.substr(0, slash);
    // For example, "BM_RecordOutputs/N:1/K:100000" gives the family "BM_RecordOutputs" and the
    // suffix "/N:1/K:100000", while a name with no slash gives an empty suffix.
    const std::string args = slash == std::string::npos ? "" : name.substr(slash);
    auto counter = run.counters.find("ns_per_sample");
    // Rate counters arrive finished, in seconds per sample.
    if (counter != run.counters.end()) ns_per_sample_[family][args] = counter->second.value * 1e9;
  }
  ConsoleReporter::ReportRuns(runs);
}

void BaselineReporter::PrintRatios() const {
  for (const auto& pair : Pairs()) {
    auto kit = ns_per_sample_.find(pair.first);
    auto raw = ns_per_sample_.find(pair.second);
    if (kit == ns_per_sample_.end() || raw == ns_per_sample_.end()) continue;
    std::printf("\n%s against %s (time per sample, ratio to the baseline)\n", pair.first.c_str(),
                pair.second.c_str());
    for (const auto& entry : kit->second) {
      auto base = raw->second.find(entry.first);
      // Skips suffixes the baseline lacks, and baseline times of zero or below, which would divide
      // by zero.
      if (base == raw->second.end() || base->second <= 0) continue;
      std::printf("  %-28s %10.2f ns  vs %8.2f ns  = %8.1fx\n", entry.first.c_str(), entry.second,
                  base->second, entry.second / base->second);
    }
  }
  std::fflush(stdout);
}

}  // namespace KestravaBench
