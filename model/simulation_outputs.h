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
  // a pointer to a value (the name slots, the run's signal slots, the held
  // values) can tell, by the generation, whether it still points at a live
  // value.
  void EraseValue(const std::string& name) {
    if (Values().erase(name) != 0) ++generation_;
  }
  void ClearValues() {
    Values().clear();
    ++generation_;
  }
  std::uint64_t Generation() const { return generation_; }

  // Held values: outputs that their holder sets once per step, through
  // SetHeld, as a verdict (the runtime's rule verdicts), and that RunCyclic
  // then records from what the holder set, without reading them back.
  // While a held value repeats its series' steady latest value, a recording
  // only moves that sample's time, and even that waits: the series are
  // completed before anything else reads or changes them, and when a value
  // changes, the time goes back or the run ends (CompleteRecording).
  //
  // Hold makes values[i] (each a current value of these outputs) the held
  // values, in that order, until the generation changes.
  void Hold(const std::vector<json*>& values);
  // The held values are those Hold was given last, `count` of them.
  bool Holding(std::size_t count) const {
    return held_.generation == generation_ && held_.slots.size() == count;
  }
  // The i-th held value := 1 for a pass, 0 for a failure, as an integer.
  // A RunCyclic records the held values from what was set only when every
  // one of them was set since the last RunCyclic; else it reads them as
  // any other output.
  void SetHeld(std::size_t i, bool pass) {
    HeldSlot& slot = held_.slots[i];
    AssignInteger(*slot.value, pass ? 1 : 0);
    slot.number = pass ? 1.0 : 0.0;
    ++held_.sets;
  }

  // Asks the cache for the i-th held value, which SetHeld rewrites; the
  // held values lie scattered over the heap.
  void PrefetchHeld(std::size_t i) const {
    if (i < held_.slots.size()) __builtin_prefetch(held_.slots[i].value, 1);
  }

  // Brings every series up to date with the recordings put off.
  void CompleteRecording() const override;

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

  // One held value: where it is, what its holder last set and what its
  // series is known to be.
  struct HeldSlot {
    json* value;
    SampleSeries* series;  // found with the recording slots
    double number;         // what SetHeld wrote, as a number
    // The series is steady through the last recording's time
    // (SampleSeries::SteadyThrough) at steady_value; while `deferred`, its
    // true latest time is Held::deferred_t rather than the one stored.
    double steady_value;
    bool steady;
    bool deferred;
  };
  struct Held {
    Held() = default;
    // A copy holds nothing: its pointers are into the object copied from.
    Held(const Held& /*other*/) {}
    Held& operator=(const Held& /*other*/) {
      generation = ~std::uint64_t{0};
      slots.clear();
      active = false;
      return *this;
    }
    std::uint64_t generation = ~std::uint64_t{0};
    std::vector<HeldSlot> slots;
    // SetHeld calls since the last RunCyclic.
    std::size_t sets = 0;
    // Some slot is steady or deferred.
    bool active = false;
    // The time of the last recording; the latest time of every deferred
    // series.
    std::uint64_t deferred_t = 0;
  };

  void FindRecordSlots();
  // Records the held values at t_ms from what their holder set.
  void RecordHeld(std::uint64_t t_ms);

  std::uint64_t generation_ = 0;
  mutable NameSlots<json*> names_;
  RecordSlots record_;
  // Completing a recording changes no recorded sample's meaning, so const
  // readers may do it.
  mutable Held held_;
};

}  // namespace KestravaBase
