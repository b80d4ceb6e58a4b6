// Cost per step of verification: a simulation whose step evaluates R always
// rules (a comparison and a margin each, reported with kv_rule_update_always)
// over K steps, with the run judging every rule after every step and
// recording the verdict outputs, against a raw baseline that does the same
// comparisons in a plain loop and keeps each rule's lowest margin.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "baseline_report.h"
#include "kestrava.h"
#include "quiet_run.h"

namespace {

constexpr double kLimit = 100.0;

// The quantity rule r watches at step i: always below the limit.
inline double Watched(std::uint64_t i, std::size_t r) { return static_cast<double>((i + r) % 97); }

struct RuleModel {
  std::vector<kv_rule*> rules;
  std::uint64_t step_ms = 1;
};

int AlwaysStep(kv_simulation*, uint64_t t_ms, void* user) {
  const RuleModel& model = *static_cast<RuleModel*>(user);
  const std::uint64_t i = t_ms / model.step_ms;
  for (std::size_t r = 0; r < model.rules.size(); ++r) {
    const double value = Watched(i, r);
    if (kv_rule_update_always(model.rules[r], value < kLimit, kLimit - value) != KV_OK) return 1;
  }
  return 0;
}

void SetAlwaysCounters(benchmark::State& state, double steps) {
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, steps);
}

void BM_AlwaysRules(benchmark::State& state) {
  const auto r_count = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    kv_simulation* simulation = nullptr;
    kv_simulation_create("bench", k - 1, 1, &simulation);
    // Benchmarks contact no workspace: an offline run does the same work and
    // ends with its fixed offline error.
    kv_simulation_set_run_offline(simulation, 1);
    RuleModel model;
    for (std::size_t r = 0; r < r_count; ++r) {
      kv_rule* rule = nullptr;
      kv_rule_always(simulation, ("rule_" + std::to_string(r)).c_str(), 0, &rule);
      model.rules.push_back(rule);
    }
    kv_simulation_set_step_callback(simulation, AlwaysStep, &model);
    KestravaBench::TimedQuietRun(state, simulation);
    kv_simulation_destroy(simulation);
    state.ResumeTiming();
  }
  SetAlwaysCounters(state, static_cast<double>(k));
}

void BM_AlwaysRulesBaseline(benchmark::State& state) {
  const auto r_count = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) {
    std::vector<double> lowest(r_count, kLimit);
    std::vector<std::uint64_t> failures(r_count, 0);
    for (std::uint64_t i = 0; i < k; ++i) {
      for (std::size_t r = 0; r < r_count; ++r) {
        const double value = Watched(i, r);
        const bool ok = value < kLimit;
        const double margin = kLimit - value;
        if (!ok) ++failures[r];
        if (margin < lowest[r]) lowest[r] = margin;
      }
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(lowest.data());
    benchmark::DoNotOptimize(failures.data());
  }
  SetAlwaysCounters(state, static_cast<double>(k));
}

void AlwaysSizes(benchmark::internal::Benchmark* b) {
  for (int64_t r : {1, 10, 100}) b->Args({r, 100000});
  b->ArgNames({"R", "K"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

BENCHMARK(BM_AlwaysRules)->Apply(AlwaysSizes);
static const bool kAlwaysPaired =
    KestravaBench::PairWithBaseline("BM_AlwaysRules", "BM_AlwaysRulesBaseline");
BENCHMARK(BM_AlwaysRulesBaseline)->Apply(AlwaysSizes);
