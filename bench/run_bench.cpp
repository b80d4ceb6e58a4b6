// A whole run as users write it: K steps, 10 outputs of which 5 change every
// step and 5 stay constant, optionally 10 always rules, and at the end the
// results document. Reported per step, with the peak heap of the run plus its
// document, against a raw program that computes the same values, stores them
// into preallocated arrays of doubles, makes the same comparisons by hand and
// prints the arrays with snprintf.
//
//   kestrava_bench --benchmark_filter='Run|Document'
//
// runs these alone; the ratios to the raw programs are printed at the end.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "baseline_report.h"
#include "kestrava.h"
#include "quiet_run.h"

namespace {

constexpr std::size_t kRunChanging = 5;
constexpr std::size_t kRunConstant = 5;
constexpr double kRunLimit = 1000.0;

inline double ChangingValue(std::uint64_t t, std::size_t i) {
  return static_cast<double>(t) + static_cast<double>(i);
}
inline double ConstantValue(std::size_t i) { return static_cast<double>(i) * 0.5; }
// The quantity rule r watches at step t: always below the limit.
inline double RunWatched(std::uint64_t t, std::size_t r) {
  return static_cast<double>((t + r) % 97);
}

struct RunModel {
  std::vector<std::string> changing;
  std::vector<std::string> constant;
  std::vector<kv_rule*> rules;
};

int RunStep(kv_simulation* simulation, uint64_t t_ms, void* user) {
  const RunModel& model = *static_cast<RunModel*>(user);
  kv_outputs* outputs = nullptr;
  kv_simulation_outputs(simulation, &outputs);
  for (std::size_t i = 0; i < kRunChanging; ++i) {
    kv_output_set(outputs, model.changing[i].c_str(), ChangingValue(t_ms, i));
  }
  for (std::size_t i = 0; i < kRunConstant; ++i) {
    kv_output_set(outputs, model.constant[i].c_str(), ConstantValue(i));
  }
  for (std::size_t r = 0; r < model.rules.size(); ++r) {
    const double value = RunWatched(t_ms, r);
    if (kv_rule_update_always(model.rules[r], value < kRunLimit, kRunLimit - value) != KV_OK)
      return 1;
  }
  return 0;
}

RunModel MakeRunModel() {
  RunModel model;
  for (std::size_t i = 0; i < kRunChanging; ++i)
    model.changing.push_back("changing_" + std::to_string(i));
  for (std::size_t i = 0; i < kRunConstant; ++i)
    model.constant.push_back("constant_" + std::to_string(i));
  return model;
}

kv_simulation* MakeSimulation(RunModel& model, std::uint64_t steps, std::size_t rules) {
  kv_simulation* simulation = nullptr;
  kv_simulation_create("bench", steps - 1, 1, &simulation);
  // Benchmarks contact no workspace: an offline run does the same work and
  // ends with its fixed offline error.
  kv_simulation_set_run_offline(simulation, 1);
  for (std::size_t r = 0; r < rules; ++r) {
    kv_rule* rule = nullptr;
    kv_rule_always(simulation, ("rule_" + std::to_string(r)).c_str(), 0, &rule);
    model.rules.push_back(rule);
  }
  kv_simulation_set_step_callback(simulation, RunStep, &model);
  return simulation;
}

// The run is timed per step; the document is built afterwards, untimed here
// (BM_ResultsDocument times it) but inside the window of the peak heap.
void BM_Run(benchmark::State& state) {
  const auto rules = static_cast<std::size_t>(state.range(0));
  const auto steps = static_cast<std::uint64_t>(state.range(1));
  double peak = 0;
  double document = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RunModel model = MakeRunModel();
    kv_simulation* simulation = MakeSimulation(model, steps, rules);
    const std::size_t before = KestravaBench::LiveBytes();
    KestravaBench::ResetPeakBytes();
    KestravaBench::TimedQuietRun(state, simulation);
    const char* text = nullptr;
    if (kv_simulation_results_json(simulation, &text) != KV_OK) {
      state.SkipWithError(kv_last_error_message());
    } else {
      document = static_cast<double>(std::strlen(text));
    }
    peak = static_cast<double>(KestravaBench::PeakBytes() - before);
    kv_simulation_destroy(simulation);
    state.ResumeTiming();
  }
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, static_cast<double>(steps));
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["document_MB"] = document / 1e6;
}

// The raw program's outputs after one step, computed by a step function it
// calls through a pointer, as the kit calls the model.
struct RawStep {
  double outputs[kRunChanging + kRunConstant];
  double margins[10];
  bool failed[10];
  std::size_t rules;
};

__attribute__((noinline)) void RawStepFunction(RawStep& step, std::uint64_t t) {
  for (std::size_t i = 0; i < kRunChanging; ++i) step.outputs[i] = ChangingValue(t, i);
  for (std::size_t i = 0; i < kRunConstant; ++i) step.outputs[kRunChanging + i] = ConstantValue(i);
  for (std::size_t r = 0; r < step.rules; ++r) {
    const double value = RunWatched(t, r);
    const double margin = kRunLimit - value;
    if (!(value < kRunLimit)) step.failed[r] = true;
    if (margin < step.margins[r]) step.margins[r] = margin;
  }
}

// Prints series of samples as the results document's "results" list.
std::string RawDocument(const std::vector<std::vector<std::uint64_t>>& times,
                        const std::vector<std::vector<double>>& values) {
  std::string text = "{\"results\":[";
  char number[32];
  for (std::size_t s = 0; s < times.size(); ++s) {
    if (s != 0) text += ',';
    const std::size_t samples = times[s].size();
    text += "{\"label\":\"output_" + std::to_string(s) + "\",\"x\":[";
    for (std::size_t k = 0; k < samples; ++k) {
      if (k != 0) text += ',';
      text.append(number, std::snprintf(number, sizeof number, "%" PRIu64, times[s][k]));
    }
    text += "],\"y\":[";
    for (std::size_t k = 0; k < samples; ++k) {
      if (k != 0) text += ',';
      text.append(number, std::snprintf(number, sizeof number, "%.17g", values[s][k]));
    }
    text += "]}";
  }
  text += "]}";
  return text;
}

// An array of doubles in pages fresh from the system, so every raw run pays
// the same first touch of its memory as the kit's run pays for its own
// (a recycled heap block would make the baseline's cost depend on what ran
// before it). Counted in the heap figures like an allocation.
class FreshArray {
 public:
  explicit FreshArray(std::size_t count) : bytes_(count * sizeof(double)) {
    data_ = static_cast<double*>(
        ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    KestravaBench::CountExternalBytes(static_cast<std::ptrdiff_t>(bytes_));
  }
  FreshArray(FreshArray&& other) noexcept : data_(other.data_), bytes_(other.bytes_) {
    other.data_ = nullptr;
  }
  FreshArray(const FreshArray&) = delete;
  FreshArray& operator=(const FreshArray&) = delete;
  ~FreshArray() {
    if (data_ == nullptr) return;
    ::munmap(data_, bytes_);
    KestravaBench::CountExternalBytes(-static_cast<std::ptrdiff_t>(bytes_));
  }
  double& operator[](std::size_t i) { return data_[i]; }

 private:
  double* data_;
  std::size_t bytes_;
};

// The raw program's document: the changing outputs in full, each constant one
// as its first and last sample, as the kit's document holds them.
std::string RawRunDocument(std::vector<FreshArray>& values, std::uint64_t steps) {
  std::string text = "{\"results\":[";
  char number[32];
  for (std::size_t s = 0; s < values.size(); ++s) {
    const std::uint64_t stride = s < kRunChanging || steps < 2 ? 1 : steps - 1;
    if (s != 0) text += ',';
    text += "{\"label\":\"output_" + std::to_string(s) + "\",\"x\":[";
    for (std::uint64_t t = 0; t < steps; t += stride) {
      if (t != 0) text += ',';
      text.append(number, std::snprintf(number, sizeof number, "%" PRIu64, t));
    }
    text += "],\"y\":[";
    for (std::uint64_t t = 0; t < steps; t += stride) {
      if (t != 0) text += ',';
      text.append(number, std::snprintf(number, sizeof number, "%.17g", values[s][t]));
    }
    text += "]}";
  }
  text += "]}";
  return text;
}

// The raw program keeps one preallocated array of doubles per output (the
// time of a sample is its index) and prints, at the end, the same series as
// the kit's document: the changing outputs in full, each constant one as its
// first and last sample.
void BM_RawRun(benchmark::State& state) {
  const auto rules = static_cast<std::size_t>(state.range(0));
  const auto steps = static_cast<std::uint64_t>(state.range(1));
  const std::size_t series = kRunChanging + kRunConstant;
  double peak = 0;
  double document = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t before = KestravaBench::LiveBytes();
    KestravaBench::ResetPeakBytes();
    RawStep step{};
    step.rules = rules;
    for (double& margin : step.margins) margin = kRunLimit;
    state.ResumeTiming();
    std::vector<FreshArray> values;
    for (std::size_t s = 0; s < series; ++s) values.emplace_back(steps);
    for (std::uint64_t t = 0; t < steps; ++t) {
      RawStepFunction(step, t);
      for (std::size_t s = 0; s < series; ++s) values[s][t] = step.outputs[s];
    }
    benchmark::DoNotOptimize(step);
    benchmark::ClobberMemory();
    state.PauseTiming();
    document = static_cast<double>(RawRunDocument(values, steps).size());
    peak = static_cast<double>(KestravaBench::PeakBytes() - before);
    state.ResumeTiming();
  }
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, static_cast<double>(steps));
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["document_MB"] = document / 1e6;
}

void RunSizes(benchmark::internal::Benchmark* b) {
  b->Args({0, 1000000})->Args({10, 1000000});
  b->ArgNames({"rules", "steps"})->Unit(benchmark::kMillisecond)->Iterations(3);
}

// Ten times longer, once: the peak must grow with steps × outputs and stay
// below 2 GB.
void LargeSize(benchmark::internal::Benchmark* b) {
  b->Args({0, 10000000})
      ->ArgNames({"rules", "steps"})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

void BM_RunLarge(benchmark::State& state) { BM_Run(state); }
void BM_RawRunLarge(benchmark::State& state) { BM_RawRun(state); }

// Writing the results document of a run of K steps, per byte written.
void BM_ResultsDocument(benchmark::State& state) {
  const auto steps = static_cast<std::uint64_t>(state.range(0));
  RunModel model = MakeRunModel();
  kv_simulation* simulation = MakeSimulation(model, steps, 0);
  {
    KestravaBench::QuietStdout quiet;
    kv_simulation_run(simulation);
  }
  double bytes = 0;
  for (auto _ : state) {
    const char* text = nullptr;
    if (kv_simulation_results_json(simulation, &text) != KV_OK) {
      state.SkipWithError(kv_last_error_message());
      break;
    }
    state.PauseTiming();
    bytes = static_cast<double>(std::strlen(text));
    state.ResumeTiming();
  }
  kv_simulation_destroy(simulation);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, bytes);
}

// The same samples as the kit's document (5 series of K samples, 5 of two)
// printed with snprintf("%.17g").
void BM_RawDocumentWriter(benchmark::State& state) {
  const auto steps = static_cast<std::uint64_t>(state.range(0));
  std::vector<std::vector<std::uint64_t>> times(kRunChanging + kRunConstant);
  std::vector<std::vector<double>> values(kRunChanging + kRunConstant);
  for (std::size_t i = 0; i < kRunChanging; ++i) {
    for (std::uint64_t t = 0; t < steps; ++t) {
      times[i].push_back(t);
      values[i].push_back(ChangingValue(t, i));
    }
  }
  for (std::size_t i = 0; i < kRunConstant; ++i) {
    for (std::uint64_t t : {std::uint64_t{0}, steps - 1}) {
      times[kRunChanging + i].push_back(t);
      values[kRunChanging + i].push_back(ConstantValue(i));
    }
  }
  double bytes = 0;
  for (auto _ : state) {
    std::string text = RawDocument(times, values);
    bytes = static_cast<double>(text.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["ns_per_sample"] = KestravaBench::TimePer(state, bytes);
}

void DocumentSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000000)->ArgNames({"steps"})->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

BENCHMARK(BM_Run)->Apply(RunSizes);
BENCHMARK(BM_RawRun)->Apply(RunSizes);
static const bool kRunPaired = KestravaBench::PairWithBaseline("BM_Run", "BM_RawRun");
BENCHMARK(BM_RunLarge)->Apply(LargeSize);
BENCHMARK(BM_RawRunLarge)->Apply(LargeSize);
static const bool kLargePaired = KestravaBench::PairWithBaseline("BM_RunLarge", "BM_RawRunLarge");
BENCHMARK(BM_ResultsDocument)->Apply(DocumentSizes);
BENCHMARK(BM_RawDocumentWriter)->Apply(DocumentSizes);
static const bool kDocumentPaired =
    KestravaBench::PairWithBaseline("BM_ResultsDocument", "BM_RawDocumentWriter");
