#include "model/simulation_outputs.h"

#include <algorithm>

namespace KestravaBase {

void SimulationOutputs::Clear() {
  IoBuffer::Clear();
  // The recording slots point at the series just removed.
  ++generation_;
}

json& SimulationOutputs::SlotSearched(const char* name) {
  auto& values = IoBuffer::Values();
  auto it = values.find(name);
  if (it == values.end()) it = values.emplace(name, json(0)).first;
  const bool held = IsHeld(&it->second);
  held_.touched = held_.touched || held;
  names_.Remember(name, generation_, it->first, NamedValue{&it->second, held});
  return it->second;
}

const json* SimulationOutputs::Find(const char* name) const {
  if (const NamedValue* slot = names_.Find(name, generation_)) return slot->value;
  const auto& values = Values();
  const auto it = values.find(name);
  if (it == values.end()) return nullptr;
  json* value = const_cast<json*>(&it->second);
  names_.Remember(name, generation_, it->first, NamedValue{value, IsHeld(value)});
  return value;
}

bool SimulationOutputs::IsHeld(const json* value) const {
  return held_.generation == generation_ &&
         std::binary_search(held_.sorted.begin(), held_.sorted.end(), value);
}

void SimulationOutputs::Hold(const std::vector<json*>& values) {
  CompleteRecording();
  held_.slots.clear();
  for (json* value : values) held_.slots.push_back(HeldSlot{value, nullptr, false, 0, false});
  held_.count = held_.slots.size();
  held_.unsteady = held_.count;
  held_.sorted.assign(values.begin(), values.end());
  std::sort(held_.sorted.begin(), held_.sorted.end());
  ++generation_;
  held_.generation = generation_;
  held_.touched = true;
  held_.changed.clear();
  held_.sets = 0;
}

void SimulationOutputs::FindRecordSlots() {
  // The held values' series are found in the same walk; their values are
  // recorded apart.
  std::vector<std::pair<const json*, HeldSlot*>> held;
  if (held_.generation == generation_) {
    for (HeldSlot& slot : held_.slots) held.emplace_back(slot.value, &slot);
    std::sort(held.begin(), held.end());
  }
  // Values and series are both ordered by name, so one walk finds every
  // value's series without a lookup per output.
  auto& series = SeriesMap();
  auto it = series.begin();
  record_.slots.clear();
  for (const auto& value : IoBuffer::Values()) {
    while (it != series.end() && it->first < value.first) ++it;
    if (it == series.end() || it->first != value.first)
      it = series.emplace_hint(it, value.first, SampleSeries());
    const auto found = std::lower_bound(
        held.begin(), held.end(), std::make_pair(&value.second, static_cast<HeldSlot*>(nullptr)));
    if (found != held.end() && found->first == &value.second) {
      found->second->series = &it->second;
    } else {
      record_.slots.emplace_back(&value.second, &it->second);
    }
  }
  record_.generation = generation_;
  record_.count = IoBuffer::Values().size();
}

void SimulationOutputs::RunCyclic(std::uint64_t t_ms) {
  // A recording put off is a later time for the same value: a time that goes
  // back (a new run) completes them first.
  if (held_.active && t_ms <= held_.recorded_t) CompleteRecording();
  if (record_.generation != generation_ || record_.count != IoBuffer::Values().size()) {
    FindRecordSlots();
  }
  // The values and series lie scattered over the heap, and with many outputs
  // (a verdict per rule) they no longer all stay in the nearest cache: each
  // is asked for a few outputs ahead, so that its load overlaps the work on
  // the ones before.
  // The series' latest sample, which the recording rewrites, lies in yet
  // another block: it is asked for once its series has arrived, kNear outputs
  // ahead.
  constexpr std::size_t kAhead = 8;
  constexpr std::size_t kNear = 4;
  const std::size_t count = record_.slots.size();
  const auto* slots = record_.slots.data();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      __builtin_prefetch(slots[i + kAhead].first);
      __builtin_prefetch(slots[i + kAhead].second);
    }
    if (i + kNear < count) slots[i + kNear].second->PrefetchLatest();
    RecordInto(*slots[i].second, t_ms, *slots[i].first);
  }
  if (held_.generation == generation_) RecordHeld(t_ms);
}

void SimulationOutputs::RecordHeld(std::uint64_t t_ms) {
  // SetHeld's list of changes holds when it was set once and the steady
  // states it was judged by still hold; else every value is recorded.
  const bool listed = held_.active && held_.sets == 1;
  held_.sets = 0;
  if (listed) {
    for (std::size_t i : held_.changed) RecordHeldSlot(held_.slots[i], t_ms);
  } else {
    CompleteRecording();
    for (HeldSlot& slot : held_.slots) RecordHeldSlot(slot, t_ms);
  }
  held_.changed.clear();
  held_.active = true;
  held_.recorded_t = t_ms;
}

void SimulationOutputs::RecordHeldSlot(HeldSlot& slot, std::uint64_t t_ms) {
  // The steady stretch ends: its latest time first, then the new sample.
  if (slot.steady) slot.series->Record(held_.recorded_t, slot.steady_value);
  RecordInto(*slot.series, t_ms, *slot.value);
  const bool was_steady = slot.steady;
  slot.steady = slot.series->SteadyThrough(t_ms, &slot.steady_value);
  held_.unsteady = held_.unsteady + was_steady - slot.steady;
}

void SimulationOutputs::CompleteRecording() const {
  if (!held_.active) return;
  for (HeldSlot& slot : held_.slots) {
    if (slot.steady) slot.series->Record(held_.recorded_t, slot.steady_value);
    slot.steady = false;
  }
  held_.unsteady = held_.count;
  held_.active = false;
}

}  // namespace KestravaBase
