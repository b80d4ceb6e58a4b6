// Cost of reading inputs: a simulation whose step reads N inputs with
// kv_input_get over K steps, either from loaded series (one sample per step)
// or falling back to a constant default (recorded, thinned to two samples),
// against a raw baseline that reads the same values from preallocated vectors.
//
// Why the figure is the cost of a read and nothing else: a read only happens
// inside a step of a run, and a run costs far more per step than one read (its
// own step outputs, the step callback, the end of the run with its document).
// Timing the run and dividing by the reads would charge all of that to the
// reads — at N=1 nearly all of the figure would be the run. So each iteration
// times two runs built alike: the same loaded series, the same steps, the same
// callback walking the same names and summing a value per name; one gets the
// value with kv_input_get, the other takes it without a read. Everything but
// the reads is common to both, and their difference, divided by the reads,
// is what a read costs (reported as manual time; a difference below zero,
// which only noise can give, counts as zero). Runs are timed by the thread's
// CPU time, so a core lent to another process on the shared machine is not
// counted, and the pair is timed a few times, alternating, each run counting
// by its fastest time, so a run slowed by a cold cache or a neighbour's burst
// is not mistaken for the cost of reads.
//
// The baseline is timed the same way (CPU time, fastest of as many passes)
// over vectors filled before timing, so no pass pays first-touch page faults.
// It is a plain loop reading one element at a time into one running sum: the
// sum is opaque to the optimiser after each pass, so the loop cannot be
// dropped, and since floating-point addition may not be reordered the loop
// stays one add per element, like the one-value-per-call reads it is compared
// with (keeping the sum opaque at every element instead would make the
// baseline pay a memory round trip per element, which an array read does not
// cost).
//
// "bytes_per_sample" is what the reading run holds afterwards beyond what the
// reference run holds, per read; it can be below zero.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "baseline_report.h"
#include "kestrava.h"
#include "quiet_run.h"

namespace {

// Times each run counts by the fastest of.
constexpr int kRounds = 5;
// Passes a step makes over its names. One pass per step leaves the reads a
// small part of the run (at N=1, a few percent), so run-to-run noise would
// swamp their difference; several passes make them the larger part. Every
// read is still a whole call, answered at the step's time.
constexpr int kPasses = 8;

struct Reader {
  std::vector<std::string> names;
  double sum = 0;
};

int ReadAll(kv_simulation* simulation, uint64_t /*t_ms*/, void* user) {
  Reader& reader = *static_cast<Reader*>(user);
  kv_inputs* inputs = nullptr;
  kv_simulation_inputs(simulation, &inputs);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (std::size_t i = 0; i < reader.names.size(); ++i) {
      double value = 0;
      kv_input_get(inputs, reader.names[i].c_str(), static_cast<double>(i), &value);
      reader.sum += value;
    }
  }
  return 0;
}

// ReadAll without the reads: the same handle, names and sum.
int ReadNone(kv_simulation* simulation, uint64_t /*t_ms*/, void* user) {
  Reader& reader = *static_cast<Reader*>(user);
  kv_inputs* inputs = nullptr;
  kv_simulation_inputs(simulation, &inputs);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (std::size_t i = 0; i < reader.names.size(); ++i) {
      const char* name = reader.names[i].c_str();
      benchmark::DoNotOptimize(name);
      double value = static_cast<double>(i);
      benchmark::DoNotOptimize(value);
      reader.sum += value;
    }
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

// The calling thread's CPU time in seconds: time the thread spent waiting
// for a core the shared machine gave to someone else is not in it.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one run cost: its time, and the heap it holds at its end beyond
// what it held before it started (signed: a run may hold less).
struct RunCost {
  double seconds;
  double bytes;
};

// A fresh simulation of K steps whose step is `step` over `reader`, with
// `series` loaded when not empty, run once; only the run is measured.
RunCost MeasureRun(kv_callback step, Reader& reader, const std::string& series, std::uint64_t k,
                   benchmark::State& state) {
  kv_simulation* simulation = nullptr;
  kv_inputs* inputs = nullptr;
  kv_simulation_create("bench", k - 1, 1, &simulation);
  // Benchmarks contact no workspace: an offline run does the same work and
  // ends with its fixed offline error.
  kv_simulation_set_run_offline(simulation, 1);
  kv_simulation_set_step_callback(simulation, step, &reader);
  kv_simulation_inputs(simulation, &inputs);
  if (!series.empty()) kv_inputs_load_json(inputs, series.c_str());
  const double before = static_cast<double>(KestravaBench::LiveBytes());
  kv_status status;
  RunCost cost;
  {
    KestravaBench::QuietStdout quiet;
    const double start = ThreadSeconds();
    status = kv_simulation_run(simulation);
    cost.seconds = ThreadSeconds() - start;
  }
  cost.bytes = static_cast<double>(KestravaBench::LiveBytes()) - before;
  if (status != KV_OK && !KestravaBench::EndedOffline())
    state.SkipWithError(kv_last_error_message());
  kv_simulation_destroy(simulation);
  return cost;
}

// The reads of N inputs over K steps: the reading run against the run
// without reads (see the top of the file).
void RunReads(benchmark::State& state, bool loaded) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  Reader reader = MakeReader(n);
  const std::string series = loaded ? SeriesList(reader, k) : "";
  double bytes = 0;
  for (auto _ : state) {
    RunCost reads{std::numeric_limits<double>::infinity(), 0};
    RunCost none{std::numeric_limits<double>::infinity(), 0};
    for (int round = 0; round < kRounds; ++round) {
      // Alternating which goes first spreads any drift of the machine over both.
      const bool reads_first = round % 2 == 0;
      const RunCost first = MeasureRun(reads_first ? ReadAll : ReadNone, reader, series, k, state);
      const RunCost second = MeasureRun(reads_first ? ReadNone : ReadAll, reader, series, k, state);
      const RunCost& with = reads_first ? first : second;
      const RunCost& without = reads_first ? second : first;
      reads.seconds = std::min(reads.seconds, with.seconds);
      none.seconds = std::min(none.seconds, without.seconds);
      reads.bytes = with.bytes;
      none.bytes = without.bytes;
    }
    state.SetIterationTime(std::max(0.0, reads.seconds - none.seconds));
    bytes = reads.bytes - none.bytes;
  }
  benchmark::DoNotOptimize(reader.sum);
  SetInputCounters(state, static_cast<double>(n * k * kPasses), bytes);
}

void BM_ReadLoadedInputs(benchmark::State& state) { RunReads(state, true); }
void BM_ReadFallbackInputs(benchmark::State& state) { RunReads(state, false); }

void BM_RawInputBaseline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  // Filled, so touched, before any timing.
  std::vector<std::vector<double>> series(n, std::vector<double>(k));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint64_t t = 0; t < k; ++t) series[i][t] = static_cast<double>(t + i);
  }
  for (auto _ : state) {
    double fastest = std::numeric_limits<double>::infinity();
    for (int round = 0; round < kRounds; ++round) {
      const double start = ThreadSeconds();
      // A sum of the pass alone: one whose address escaped could alias the
      // elements and would go through memory at every add.
      double sum = 0;
      for (std::uint64_t t = 0; t < k; ++t) {
        for (std::size_t i = 0; i < n; ++i) sum += series[i][t];
      }
      benchmark::DoNotOptimize(sum);
      fastest = std::min(fastest, ThreadSeconds() - start);
    }
    state.SetIterationTime(fastest);
  }
  SetInputCounters(state, static_cast<double>(n * k), 0);
}

void InputSizes(benchmark::internal::Benchmark* b) {
  b->Args({1, 100000})->Args({10, 100000})->Args({100, 10000});
  b->ArgNames({"N", "K"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
}

}  // namespace

BENCHMARK(BM_ReadLoadedInputs)->Apply(InputSizes);
BENCHMARK(BM_ReadFallbackInputs)->Apply(InputSizes);
static const bool kLoadedPaired =
    KestravaBench::PairWithBaseline("BM_ReadLoadedInputs", "BM_RawInputBaseline");
static const bool kFallbackPaired =
    KestravaBench::PairWithBaseline("BM_ReadFallbackInputs", "BM_RawInputBaseline");
BENCHMARK(BM_RawInputBaseline)->Apply(InputSizes);
