// Cost per step of each rule kind beyond "always", R rules of one kind over K
// steps, measured two ways:
//   - BM_<Kind>Rules: a simulation run through the C interface — the
//     update-driven kinds reported from the step callback, the signal-driven
//     kinds sampling one output that the step sets — with the run judging
//     every rule after every step and recording the verdict outputs;
//   - BM_<Kind>Registry: the rule registry alone (step start, updates, step
//     end with the signals read once per step), which is the kind's own cost;
// both against a raw baseline that computes the same model values in a plain
// loop and keeps a lowest margin per rule.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "baseline_report.h"
#include "kestrava.h"
#include "quiet_run.h"
#include "verification/rule_result.h"
#include "verification/verification.h"

namespace {

constexpr std::int64_t kSteps = 100000;
constexpr std::uint64_t kPeriod = 40;

// The model's quantity at step i for rule r: a triangle wave of period 40
// steps between 0 and 20, shifted per rule.
inline double Wave(std::uint64_t i, std::size_t r) {
  const auto phase = static_cast<double>((i + r) % kPeriod);
  return std::fabs(phase - 20.0);
}

using Update = kv_status (*)(kv_rule* rule, std::uint64_t i, std::size_t r);

struct KindModel {
  std::vector<kv_rule*> rules;
  Update update = nullptr;  // nullptr: a signal kind, fed from the output "s"
  kv_outputs* outputs = nullptr;
};

// One kind: how R rules of it are declared and how each is updated per step.
struct Kind {
  const char* benchmark;
  kv_status (*declare)(kv_simulation* simulation, const char* name, kv_rule** out);
  Update update;
};

// A trigger every 40 steps answered 5 steps later; deadline 1 s.
kv_status UpdateResponse(kv_rule* rule, std::uint64_t i, std::size_t r) {
  const std::uint64_t phase = (i + r) % kPeriod;
  return kv_rule_update_response(rule, phase < 10, phase >= 5 && phase < 20);
}

// The target steps between 0 and 20 every 40 steps; the value follows it.
kv_status UpdateSettle(kv_rule* rule, std::uint64_t i, std::size_t r) {
  const double target = ((i + r) / kPeriod) % 2 == 0 ? 0.0 : 20.0;
  const double value = target == 0.0 ? Wave(i, r) * 0.05 : 20.0 - Wave(i, r) * 0.05;
  return kv_rule_update_settle(rule, value, target);
}

// Three modes in turn, 20 steps each.
kv_status UpdateMode(kv_rule* rule, std::uint64_t i, std::size_t r) {
  return kv_rule_update_mode(rule, static_cast<double>(((i + r) / 20) % 3));
}

kv_status DeclareMode(kv_simulation* simulation, const char* name, kv_rule** out) {
  kv_status status = kv_rule_mode(simulation, name, out);
  if (status != KV_OK) return status;
  kv_rule_mode_allow(*out, 0, 1);
  kv_rule_mode_allow(*out, 1, 2);
  kv_rule_mode_allow(*out, 2, 0);
  kv_rule_mode_dwell(*out, 1, 0.005, 1);
  return KV_OK;
}

const Kind kKinds[] = {
    {"BM_ResponseRules",
     [](kv_simulation* s, const char* n, kv_rule** o) {
       return kv_rule_response(s, n, 1, 0.001, o);
     },
     UpdateResponse},
    {"BM_SettleRules",
     [](kv_simulation* s, const char* n, kv_rule** o) {
       return kv_rule_settle(s, n, 0.5, 1, 0.002, 1, o);
     },
     UpdateSettle},
    {"BM_ModeRules", DeclareMode, UpdateMode},
    {"BM_RateRules",
     [](kv_simulation* s, const char* n, kv_rule** o) {
       return kv_rule_rate(s, n, "s", NULL, 2000, o);
     },
     nullptr},
    {"BM_EnergyRules",
     [](kv_simulation* s, const char* n, kv_rule** o) {
       return kv_rule_energy(s, n, "s", "gate", 1, 1e9, o);
     },
     nullptr},
    {"BM_PercentRules",
     [](kv_simulation* s, const char* n, kv_rule** o) {
       return kv_rule_percent(s, n, "s", NULL, 50, o);
     },
     nullptr},
    {"BM_WearRules",
     [](kv_simulation* s, const char* n, kv_rule** o) {
       return kv_rule_wear(s, n, "s", NULL, 1e9, 1e12, 0.5, o);
     },
     nullptr},
    {"BM_OscillationRules",
     [](kv_simulation* s, const char* n, kv_rule** o) {
       return kv_rule_oscillation(s, n, "s", NULL, 100, 0.05, o);
     },
     nullptr},
};

int KindsStep(kv_simulation*, uint64_t t_ms, void* user) {
  KindModel& model = *static_cast<KindModel*>(user);
  const std::uint64_t i = t_ms;  // steps of 1 ms
  if (model.update == nullptr) {
    kv_output_set(model.outputs, "s", Wave(i, 0));
    kv_output_set(model.outputs, "gate", 1);
    return 0;
  }
  for (std::size_t r = 0; r < model.rules.size(); ++r) {
    if (model.update(model.rules[r], i, r) != KV_OK) return 1;
  }
  return 0;
}

// Time per step ("ns_per_sample", the figure compared with the baseline) and
// per rule and step.
void SetKindsCounters(benchmark::State& state, double steps, double rules) {
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, steps);
  state.counters["ns_per_rule_step"] = KestravaBench::TimePer(state, steps * rules);
}

void RunKind(benchmark::State& state, const Kind& kind) {
  const auto r_count = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    kv_simulation* simulation = nullptr;
    kv_simulation_create("bench", k - 1, 1, &simulation);
    // Benchmarks contact no workspace: an offline run does the same work and
    // ends with its fixed offline error.
    kv_simulation_set_run_offline(simulation, 1);
    KindModel model;
    model.update = kind.update;
    kv_simulation_outputs(simulation, &model.outputs);
    for (std::size_t r = 0; r < r_count; ++r) {
      kv_rule* rule = nullptr;
      if (kind.declare(simulation, ("rule_" + std::to_string(r)).c_str(), &rule) != KV_OK) {
        state.SkipWithError(kv_last_error_message());
        kv_simulation_destroy(simulation);
        return;
      }
      model.rules.push_back(rule);
    }
    kv_simulation_set_step_callback(simulation, KindsStep, &model);
    KestravaBench::TimedQuietRun(state, simulation);
    kv_simulation_destroy(simulation);
    state.ResumeTiming();
  }
  SetKindsCounters(state, static_cast<double>(k), static_cast<double>(r_count));
}

// The same kinds, declared and fed in the registry directly.
using Rule = KestravaBase::Verification::Rule;
using Registry = KestravaBase::Verification;

struct RegistryKind {
  const char* benchmark;
  Rule* (*declare)(Registry& registry, const std::string& name);
  void (*update)(Rule* rule, std::uint64_t i, std::size_t r);  // nullptr: a signal kind
};

const RegistryKind kRegistryKinds[] = {
    {"BM_ResponseRegistry",
     [](Registry& g, const std::string& n) { return g.Response(n, 1, 0.001); },
     [](Rule* rule, std::uint64_t i, std::size_t r) {
       const std::uint64_t phase = (i + r) % kPeriod;
       rule->UpdateResponse(phase < 10, phase >= 5 && phase < 20);
     }},
    {"BM_SettleRegistry",
     [](Registry& g, const std::string& n) { return g.Settle(n, 0.5, 1, 0.002, 1); },
     [](Rule* rule, std::uint64_t i, std::size_t r) {
       const double target = ((i + r) / kPeriod) % 2 == 0 ? 0.0 : 20.0;
       rule->UpdateSettle(target == 0.0 ? Wave(i, r) * 0.05 : 20.0 - Wave(i, r) * 0.05, target);
     }},
    {"BM_ModeRegistry",
     [](Registry& g, const std::string& n) {
       Rule* rule = g.Mode(n);
       rule->AllowTransition(0, 1);
       rule->AllowTransition(1, 2);
       rule->AllowTransition(2, 0);
       rule->SetDwell(1, 0.005, 1);
       return rule;
     },
     [](Rule* rule, std::uint64_t i, std::size_t r) {
       rule->UpdateMode(static_cast<double>(((i + r) / 20) % 3));
     }},
    {"BM_RateRegistry", [](Registry& g, const std::string& n) { return g.Rate(n, "s", "", 2000); },
     nullptr},
    {"BM_EnergyRegistry",
     [](Registry& g, const std::string& n) { return g.Energy(n, "s", "gate", 1, 1e9); }, nullptr},
    {"BM_PercentRegistry",
     [](Registry& g, const std::string& n) { return g.Percent(n, "s", "", 50); }, nullptr},
    {"BM_WearRegistry",
     [](Registry& g, const std::string& n) { return g.Wear(n, "s", "", 1e9, 1e12, 0.5); }, nullptr},
    {"BM_OscillationRegistry",
     [](Registry& g, const std::string& n) { return g.Oscillation(n, "s", "", 100, 0.05); },
     nullptr},
};

void RunRegistryKind(benchmark::State& state, const RegistryKind& kind) {
  const auto r_count = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    Registry registry;
    std::vector<Rule*> rules;
    for (std::size_t r = 0; r < r_count; ++r) {
      rules.push_back(kind.declare(registry, "rule_" + std::to_string(r)));
    }
    // Read once per step for all rules, as the run reads its signals.
    std::vector<Registry::SignalSample> signals(registry.SignalNames().size());
    bool passed = true;
    state.ResumeTiming();
    registry.BeginRun(static_cast<double>(k - 1) / 1000);
    for (std::uint64_t i = 0; i < k; ++i) {
      registry.BeginStep(static_cast<double>(i) / 1000);
      if (kind.update != nullptr) {
        for (std::size_t r = 0; r < r_count; ++r) kind.update(rules[r], i, r);
      }
      for (Registry::SignalSample& signal : signals) signal = {true, Wave(i, 0)};
      passed = registry.EndStep(signals.data()) && passed;
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(passed);
    benchmark::DoNotOptimize(registry.Results(static_cast<double>(k - 1) / 1000));
    state.ResumeTiming();
  }
  SetKindsCounters(state, static_cast<double>(k), static_cast<double>(r_count));
}

void BM_RuleKindsBaseline(benchmark::State& state) {
  const auto r_count = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) {
    std::vector<double> lowest(r_count, 100.0);
    for (std::uint64_t i = 0; i < k; ++i) {
      for (std::size_t r = 0; r < r_count; ++r) {
        const double margin = 100.0 - Wave(i, r);
        if (margin < lowest[r]) lowest[r] = margin;
      }
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(lowest.data());
  }
  SetKindsCounters(state, static_cast<double>(k), static_cast<double>(r_count));
}

void KindsSizes(benchmark::internal::Benchmark* b) {
  for (int64_t r : {1, 100}) b->Args({r, kSteps});
  b->ArgNames({"R", "K"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

bool RegisterKinds() {
  for (const Kind& kind : kKinds) {
    benchmark::RegisterBenchmark(kind.benchmark, [&kind](benchmark::State& state) {
      RunKind(state, kind);
    })->Apply(KindsSizes);
    KestravaBench::PairWithBaseline(kind.benchmark, "BM_RuleKindsBaseline");
  }
  for (const RegistryKind& kind : kRegistryKinds) {
    benchmark::RegisterBenchmark(kind.benchmark, [&kind](benchmark::State& state) {
      RunRegistryKind(state, kind);
    })->Apply(KindsSizes);
    KestravaBench::PairWithBaseline(kind.benchmark, "BM_RuleKindsBaseline");
  }
  return true;
}

}  // namespace

static const bool kRegistered = RegisterKinds();
BENCHMARK(BM_RuleKindsBaseline)->Apply(KindsSizes);
