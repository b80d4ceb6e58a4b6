#pragma once
// SimulationInputs: a run's inputs — whole-run series loaded from an inputs
// document, step-input windows added during the run, and the time of the
// current step at which inputs are looked up.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/io_buffer.h"

namespace KestravaBase {

// One step-input window: series that apply from start_ms (inclusive) to
// end_ms (exclusive), keyed by absolute time.
struct StepInputs {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::map<std::string, Series> series;
};

class SimulationInputs : public IoBuffer {
 public:
  SimulationInputs() = default;
  // A copy carries the series, loaded names, step windows and times; its own
  // values start empty.
  SimulationInputs(const SimulationInputs& other) = default;
  SimulationInputs& operator=(const SimulationInputs& other) = default;

  // Remembers the step's time; lookups answer for it.
  void RunCyclic(std::uint64_t t_ms) override { now_ms = t_ms; }
  // Empties the series and the loaded names; step windows, the current time
  // and the looked-up values stay.
  void Clear() override;

  std::uint64_t now_ms = 0;
  std::set<std::string> loaded_names;
  std::vector<StepInputs> step_inputs;
  // The simulation's total time, stored at every run start.
  std::uint64_t total_ms = 0;
};

}  // namespace KestravaBase
