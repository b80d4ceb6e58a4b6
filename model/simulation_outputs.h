#pragma once
// SimulationOutputs: a run's outputs. The model sets current values during a
// step; after the step every current value is recorded at the step's time.
#include <cstdint>
#include <map>
#include <string>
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
  json& Slot(const char* name) {
    if (const NamedValue* slot = names_.Find(name, generation_)) {
      held_.touched = held_.touched || slot->held;
      return *slot->value;
    }
    return SlotSearched(name);
  }
  // Slot(name) := value.
  void SetNumber(const char* name, double value) { AssignNumber(Slot(name), value); }
  // The current value `name` when it exists, else nullptr; no value is
  // declared.
  const json* Find(const char* name) const;

  // The ways to a current value other than Slot and Find, which may write
  // it: a held value written through them is set again at the next SetHeld.
  json& Get(const std::string& name) {
    held_.touched = true;
    return IoBuffer::Get(name);
  }
  json& Declare(const std::string& name) override {
    held_.touched = true;
    return IoBuffer::Declare(name);
  }
  std::map<std::string, json>& Values() {
    held_.touched = true;
    return IoBuffer::Values();
  }
  const std::map<std::string, json>& Values() const { return IoBuffer::Values(); }
  void Put(const std::string& name, std::uint64_t t_ms, const json& value) {
    held_.touched = true;
    IoBuffer::Put(name, t_ms, value);
  }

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
    if (IoBuffer::Values().erase(name) != 0) ++generation_;
  }
  void ClearValues() {
    IoBuffer::Values().clear();
    ++generation_;
  }
  std::uint64_t Generation() const { return generation_; }

  // Held values: outputs that their holder sets once per step, through
  // SetHeld, as a verdict (the runtime's rule verdicts), and that RunCyclic
  // then records. While a held value repeats its series' steady latest
  // value, recording it only moves that sample's time, and even that waits:
  // the series are completed (CompleteRecording) before anything else reads
  // or changes them, when the value changes, when the time goes back and
  // when the run ends. So a step records only the held values that changed.
  //
  // A held value keeps what SetHeld wrote: one that repeats is not written
  // again unless something may have written it since (Slot on its name,
  // Get, Declare, Put or the values themselves).
  //
  // Hold makes values[i] (each a current value of these outputs) the held
  // values, in that order, until the generation changes; it changes the
  // generation itself, so that the name slots learn which names are held.
  void Hold(const std::vector<json*>& values);
  // The held values are those Hold was given last, `count` of them.
  bool Holding(std::size_t count) const {
    return held_.generation == generation_ && held_.count == count;
  }
  // Every held value := 1 where passes(i), else 0, as an integer, i from 0
  // to the number of held values; `version` changes whenever some passes(i)
  // may have changed. A RunCyclic after one SetHeld records only the held
  // values that changed; after none, or more, it records them all.
  template <class Passes>
  void SetHeld(Passes&& passes, std::uint64_t version) {
    ++held_.sets;
    // Nothing to write or record: the same verdicts, none written since, and
    // every series steady.
    if (version == held_.version && !held_.touched && held_.unsteady == 0) return;
    held_.version = version;
    HeldSlot* const slots = held_.slots.data();
    const std::size_t count = held_.count;
    // A value is written when it may have been written since, or changes.
    const bool rewrite = held_.touched;
    // The values lie scattered over the heap: when all are written, each is
    // asked for a few slots ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < count; ++i) {
      if (rewrite && i + kAhead < count) __builtin_prefetch(slots[i + kAhead].value, 1);
      HeldSlot& slot = slots[i];
      const bool pass = passes(i);
      if (rewrite || pass != slot.pass) {
        AssignInteger(*slot.value, pass ? 1 : 0);
        slot.pass = pass;
      }
      if (!(slot.steady && (pass ? 1.0 : 0.0) == slot.steady_value)) held_.changed.push_back(i);
    }
    held_.touched = false;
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

  // One held value: where it is and what its series is known to be.
  struct HeldSlot {
    json* value;
    SampleSeries* series;  // found with the recording slots
    bool pass;             // the verdict SetHeld last wrote
    // The series is steady at steady_value through the last recording's
    // time (SampleSeries::SteadyThrough), and its true latest time is
    // Held::recorded_t: recording steady_value again at that time completes
    // it, and changes nothing when it is complete already.
    double steady_value;
    bool steady;
  };
  struct Held {
    Held() = default;
    // A copy holds nothing: its pointers are into the object copied from.
    Held(const Held& /*other*/) {}
    Held& operator=(const Held& /*other*/) {
      generation = ~std::uint64_t{0};
      slots.clear();
      count = 0;
      sorted.clear();
      changed.clear();
      active = false;
      touched = true;
      unsteady = 0;
      return *this;
    }
    std::uint64_t generation = ~std::uint64_t{0};
    std::vector<HeldSlot> slots;
    std::size_t count = 0;  // slots.size()
    // The held values' addresses, ascending.
    std::vector<const json*> sorted;
    // A held value may have been written since the last SetHeld.
    bool touched = true;
    // The version of the verdicts SetHeld last wrote, and the number of
    // slots not steady.
    std::uint64_t version = 0;
    std::size_t unsteady = 0;
    // The slots SetHeld found not repeating a steady value, and the number
    // of SetHeld calls, since the last RunCyclic.
    std::vector<std::size_t> changed;
    int sets = 0;
    // Some slot is steady; false after a CompleteRecording, so a RunCyclic
    // that finds it false records every held value.
    bool active = false;
    // The time of the last recording of the held values.
    std::uint64_t recorded_t = 0;
  };

  // What the name slots remember of a name: its value and whether it is
  // held.
  struct NamedValue {
    json* value;
    bool held;
  };
  // Slot's way on a name the name slots do not know.
  json& SlotSearched(const char* name);
  // Whether `value` is one of the held values (they hold while the
  // generation does).
  bool IsHeld(const json* value) const;

  void FindRecordSlots();
  // Records the held values at t_ms from what their holder set.
  void RecordHeld(std::uint64_t t_ms);
  void RecordHeldSlot(HeldSlot& slot, std::uint64_t t_ms);

  std::uint64_t generation_ = 0;
  mutable NameSlots<NamedValue> names_;
  RecordSlots record_;
  // Completing a recording changes no recorded sample's meaning, so const
  // readers may do it.
  mutable Held held_;
};

}  // namespace KestravaBase
