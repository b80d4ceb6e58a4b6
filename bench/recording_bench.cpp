// Cost of recording outputs: a simulation whose step sets N outputs that
// change every step and N that stay constant, over K steps, against a raw
// baseline that stores the same samples into arrays allocated and touched
// beforehand.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "baseline_report.h"
#include "kestrava.h"

namespace {

struct Model {
  std::vector<std::string> changing;
  std::vector<std::string> constant;
};

int RecordingStep(kv_simulation* simulation, uint64_t t_ms, void* user) {
  const Model& model = *static_cast<Model*>(user);
  kv_outputs* outputs = nullptr;
  kv_simulation_outputs(simulation, &outputs);
  const double t = static_cast<double>(t_ms);
  for (std::size_t i = 0; i < model.changing.size(); ++i) {
    kv_output_set(outputs, model.changing[i].c_str(), t + static_cast<double>(i));
    kv_output_set(outputs, model.constant[i].c_str(), static_cast<double>(i));
  }
  return 0;
}

Model MakeModel(std::size_t n) {
  Model model;
  for (std::size_t i = 0; i < n; ++i) {
    model.changing.push_back("changing_" + std::to_string(i));
    model.constant.push_back("constant_" + std::to_string(i));
  }
  return model;
}

void SetRecordingCounters(benchmark::State& state, double samples, double bytes) {
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, samples);
  state.counters["bytes_per_sample"] = bytes / samples;
}

void BM_RecordOutputs(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  Model model = MakeModel(n);
  double bytes = 0;
  for (auto _ : state) {
    const std::size_t before = KestravaBench::LiveBytes();
    kv_simulation* simulation = nullptr;
    kv_simulation_create("bench", k - 1, 1, &simulation);
    // Benchmarks contact no workspace: an offline run does the same work and
    // ends with its fixed offline error.
    kv_simulation_set_run_offline(simulation, 1);
    kv_simulation_set_step_callback(simulation, RecordingStep, &model);
    kv_simulation_run(simulation);
    bytes = static_cast<double>(KestravaBench::LiveBytes() - before);
    state.PauseTiming();
    kv_simulation_destroy(simulation);
    // Hand the freed samples back now, so the next benchmark does not pay
    // for consolidating them on its first large allocation.
    malloc_trim(0);
    state.ResumeTiming();
  }
  SetRecordingCounters(state, 2.0 * static_cast<double>(n * k), bytes);
}

// The raw side stores every sample (time and value) into arrays allocated and
// touched before the clock starts: timing first-touch page faults made the
// ratio swing by two orders of magnitude from run to run. Its bytes are those
// of the arrays, per stored sample.
void BM_RawBaseline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t before = KestravaBench::LiveBytes();
    std::vector<std::vector<std::uint64_t>> times(2 * n, std::vector<std::uint64_t>(k, 1));
    std::vector<std::vector<double>> values(2 * n, std::vector<double>(k, 1.0));
    bytes = static_cast<double>(KestravaBench::LiveBytes() - before);
    state.ResumeTiming();
    for (std::uint64_t t = 0; t < k; ++t) {
      for (std::size_t i = 0; i < n; ++i) {
        times[2 * i][t] = t;
        values[2 * i][t] = static_cast<double>(t) + static_cast<double>(i);
        times[2 * i + 1][t] = t;
        values[2 * i + 1][t] = static_cast<double>(i);
      }
    }
    benchmark::DoNotOptimize(times.data());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  SetRecordingCounters(state, 2.0 * static_cast<double>(n * k), bytes);
}

void RecordingSizes(benchmark::internal::Benchmark* b) {
  for (int64_t k : {100000, 1000000}) {
    for (int64_t n : {1, 10, 100}) b->Args({n, k});
  }
  b->ArgNames({"N", "K"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

BENCHMARK(BM_RecordOutputs)->Apply(RecordingSizes);
static const bool kRecordingPaired =
    KestravaBench::PairWithBaseline("BM_RecordOutputs", "BM_RawBaseline");
BENCHMARK(BM_RawBaseline)->Apply(RecordingSizes);
