// Cost of reading inputs: a simulation whose step reads N inputs with
// kv_input_get over K steps, either from loaded series (one sample per step)
// or falling back to a constant default (recorded, thinned to two samples),
// against a raw baseline that reads the same values from preallocated vectors.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "baseline_report.h"
#include "kestrava.h"

namespace {

struct Reader {
  std::vector<std::string> names;
  double sum = 0;
};

int ReadAll(kv_simulation* simulation, uint64_t /*t_ms*/, void* user) {
  Reader& reader = *static_cast<Reader*>(user);
  kv_inputs* inputs = nullptr;
  kv_simulation_inputs(simulation, &inputs);
  for (std::size_t i = 0; i < reader.names.size(); ++i) {
    double value = 0;
    kv_input_get(inputs, reader.names[i].c_str(), static_cast<double>(i), &value);
    reader.sum += value;
  }
  return 0;
}

Reader MakeReader(std::size_t n) {
  Reader reader;
  for (std::size_t i = 0; i < n; ++i) reader.names.push_back("input_" + std::to_string(i));
  return reader;
}

// N series of K samples, one per step, as a series list.
std::string SeriesList(const Reader& reader, std::uint64_t k) {
  std::string text = "[";
  for (std::size_t i = 0; i < reader.names.size(); ++i) {
    std::string x, y;
    for (std::uint64_t t = 0; t < k; ++t) {
      if (t != 0) {
        x += ',';
        y += ',';
      }
      x += std::to_string(t);
      y += std::to_string(t + i);
    }
    if (i != 0) text += ',';
    text += "{\"label\":\"" + reader.names[i] + "\",\"x\":[" + x + "],\"y\":[" + y + "]}";
  }
  return text + "]";
}

void SetInputCounters(benchmark::State& state, double reads, double bytes) {
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, reads);
  state.counters["bytes_per_sample"] = bytes / reads;
}

// One run of K steps reading every input; `load` is applied untimed first.
void RunReads(benchmark::State& state, bool loaded) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  Reader reader = MakeReader(n);
  const std::string series = loaded ? SeriesList(reader, k) : "";
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kv_simulation* simulation = nullptr;
    kv_inputs* inputs = nullptr;
    kv_simulation_create("bench", k - 1, 1, &simulation);
    // Benchmarks contact no workspace: an offline run does the same work and
    // ends with its fixed offline error.
    kv_simulation_set_run_offline(simulation, 1);
    kv_simulation_set_step_callback(simulation, ReadAll, &reader);
    kv_simulation_inputs(simulation, &inputs);
    if (loaded) kv_inputs_load_json(inputs, series.c_str());
    const std::size_t before = KestravaBench::LiveBytes();
    state.ResumeTiming();
    kv_simulation_run(simulation);
    state.PauseTiming();
    bytes = static_cast<double>(KestravaBench::LiveBytes() - before);
    kv_simulation_destroy(simulation);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(reader.sum);
  SetInputCounters(state, static_cast<double>(n * k), bytes);
}

void BM_ReadLoadedInputs(benchmark::State& state) { RunReads(state, true); }
void BM_ReadFallbackInputs(benchmark::State& state) { RunReads(state, false); }

void BM_RawInputBaseline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  std::vector<std::vector<double>> series(n, std::vector<double>(k));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint64_t t = 0; t < k; ++t) series[i][t] = static_cast<double>(t + i);
  }
  double sum = 0;
  for (auto _ : state) {
    for (std::uint64_t t = 0; t < k; ++t) {
      for (std::size_t i = 0; i < n; ++i) sum += series[i][t];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetInputCounters(state, static_cast<double>(n * k), 0);
}

void InputSizes(benchmark::internal::Benchmark* b) {
  b->Args({1, 100000})->Args({10, 100000})->Args({100, 10000});
  b->ArgNames({"N", "K"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

BENCHMARK(BM_ReadLoadedInputs)->Apply(InputSizes);
BENCHMARK(BM_ReadFallbackInputs)->Apply(InputSizes);
static const bool kLoadedPaired =
    KestravaBench::PairWithBaseline("BM_ReadLoadedInputs", "BM_RawInputBaseline");
static const bool kFallbackPaired =
    KestravaBench::PairWithBaseline("BM_ReadFallbackInputs", "BM_RawInputBaseline");
BENCHMARK(BM_RawInputBaseline)->Apply(InputSizes);
