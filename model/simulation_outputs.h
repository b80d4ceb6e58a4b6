#pragma once
// SimulationOutputs: a run's outputs. The model sets current values during a
// step; after the step every current value is recorded at the step's time.
#include <cstdint>
#include <utility>
#include <vector>

#include "model/io_buffer.h"
#include "model/name_slots.h"

namespace KestravaBase {

class SimulationOutputs final : public IoBuffer {
 public:
  // Records every current value, in name order, at t_ms.
  void RunCyclic(std::uint64_t t_ms) override;
  // Empties every series; the current values stay.
  void Clear() override;

  // The current value `name`, declared as 0 when missing (as Get), found
  // through the name slots when the same text was passed before.
  json& Slot(const char* name);
  // Slot(name) := value.
  void SetNumber(const char* name, double value) { AssignNumber(Slot(name), value); }
  // The current value `name` when it exists, else nullptr; no value is
  // declared.
  const json* Find(const char* name) const;

  // Find for a name looked up every step that is often missing (the step
  // verdict of a run without rules): the answer, absent included, is kept in
  // `watch` until a value is added or removed.
  struct Watch {
    std::uint64_t generation = ~std::uint64_t{0};
    std::size_t count = 0;
    const json* value = nullptr;
  };
  const json* FindWatched(const std::string& name, Watch& watch) const {
    if (watch.generation != generation_ || watch.count != Values().size()) {
      const auto it = Values().find(name);
      watch.value = it == Values().end() ? nullptr : &it->second;
      watch.generation = generation_;
      watch.count = Values().size();
    }
    return watch.value;
  }

  // Current values are removed only through these two, so that a holder of
  // a pointer to a value (the name slots, the run's verdict slots) can tell,
  // by the generation, whether it still points at a live value.
  void EraseValue(const std::string& name) {
    if (Values().erase(name) != 0) ++generation_;
  }
  void ClearValues() {
    Values().clear();
    ++generation_;
  }
  std::uint64_t Generation() const { return generation_; }

 private:
  // Every current value beside its series, in name order; valid while the
  // generation and the number of values are unchanged.
  struct RecordSlots {
    RecordSlots() = default;
    // A copy starts stale: its pointers are into the object copied from.
    RecordSlots(const RecordSlots& /*other*/) {}
    RecordSlots& operator=(const RecordSlots& /*other*/) {
      generation = ~std::uint64_t{0};
      return *this;
    }
    std::uint64_t generation = ~std::uint64_t{0};
    std::size_t count = 0;
    std::vector<std::pair<const json*, SampleSeries*>> slots;
  };

  void FindRecordSlots();

  std::uint64_t generation_ = 0;
  mutable NameSlots<json*> names_;
  RecordSlots record_;
};

}  // namespace KestravaBase
