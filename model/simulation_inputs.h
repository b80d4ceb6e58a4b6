#pragma once
// SimulationInputs: a run's inputs — whole-run series loaded from an inputs
// document, step-input windows added during the run, and the time of the
// current step at which inputs are looked up.
//
// A read of input `name` at time t is answered, in this order, by
//   1. a loaded series of that name (its last sample at or before t, or its
//      first sample when t lies before it), recorded nowhere;
//   2. the first step window, in the order added, that contains t — only that
//      one, and only if it holds the name (same rule for the sample);
//   3. the reader's fallback.
// Answers 2 and 3 are recorded into the inputs' own series (thinned), so the
// results show both what was loaded and what the model actually read.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/data_adapter.h"
#include "model/io_buffer.h"
#include "model/name_slots.h"

namespace KestravaBase {

struct StepInputsDocument;

// One step-input window: series that apply from start_ms (inclusive) to
// end_ms (exclusive), keyed by absolute time.
struct StepInputs {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::map<std::string, Series> series;
};

class SimulationInputs final : public IoBuffer {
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

  // The value of input `name` at `t_ms` (see above); `fallback` is overwritten
  // by a step window's answer. The returned reference is the current value
  // values[name], valid until that name is removed.
  json& Lookup(const std::string& name, std::uint64_t t_ms, json& fallback);
  json& Lookup(const std::string& name, std::uint64_t t_ms);
  // Lookup at the current step's time.
  json& Get(const std::string& name, const json& fallback);
  json& Get(const std::string& name);
  // The fast way of Get for a loaded series of plain numbers: true, with the
  // number read at the current step's time (and the current value set as Get
  // sets it), when `name` is one; false, with nothing done, when Get must
  // answer.
  bool ReadLoadedNumber(const char* name, double* number);
  // ReadLoadedNumber for a name it has answered before under the same loads,
  // without searching: false (nothing done) when it would have to search or
  // Get must answer. Nothing on this way allocates or throws.
  bool ReadRememberedNumber(const char* name, double* number) noexcept {
    const LoadedSlot* slot = loaded_slots_.Find(name, loads_);
    if (slot == nullptr) return false;
    const SampleSeries& samples = *slot->series;
    if (!samples.Numeric()) return false;
    *number = samples.Number(samples.IndexAt(now_ms));
    AssignNumber(*slot->value, *number);
    return true;
  }

  // Loads a series list [{"label", "x", "y"}, ...] as whole-run series.
  // Anything but a list loads nothing. A label that already has a series —
  // from an earlier element, an earlier load or a recorded read — is skipped,
  // as is an element whose "x" is not a list. An empty "x" marks the label
  // loaded without giving it a series: a later element of that label still
  // loads, and the first read falls back and records. A missing or short "y"
  // gives null samples. The load ends silently at the first element whose "label"
  // is not a string, whose "y" is neither null nor a list, or whose "x" holds
  // a value that is not a number (booleans count as 0 and 1); what was loaded
  // before stays.
  void LoadSeries(const json& list);
  // Loads the series list of `source` like LoadSeries, except that a label
  // that already has a series is merged into (a sample at an existing time
  // replaces it). An exception of the adapter reaches the caller.
  void Load(const DataAdapter& source);

  // Appends a window [start_ms, end_ms) holding the document's series, their
  // "x" counted from start_ms.
  void AddStepInputs(const StepInputsDocument& document, std::uint64_t start_ms,
                     std::uint64_t end_ms);
  // Drops every window added so far.
  void ClearStepInputs() { step_inputs.clear(); }

  std::uint64_t now_ms = 0;
  std::set<std::string> loaded_names;
  std::vector<StepInputs> step_inputs;
  // The simulation's total time, stored at every run start.
  std::uint64_t total_ms = 0;

 private:
  // Loads one element of a series list; false ends the load.
  bool LoadElement(const json& element, bool merge);

  // A loaded series and the current value its reads set.
  struct LoadedSlot {
    const SampleSeries* series;
    json* value;
  };
  // Changes whenever what is loaded may change (a load, Clear), which is
  // when the loaded slots may go stale.
  std::uint64_t loads_ = 0;
  NameSlots<LoadedSlot> loaded_slots_;
};

}  // namespace KestravaBase
