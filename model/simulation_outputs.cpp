#include "model/simulation_outputs.h"

namespace KestravaBase {

void SimulationOutputs::Clear() {
  IoBuffer::Clear();
  // The recording slots point at the series just removed.
  ++generation_;
}

json& SimulationOutputs::Slot(const char* name) {
  if (json* const* slot = names_.Find(name, generation_)) return **slot;
  auto& values = Values();
  auto it = values.find(name);
  if (it == values.end()) it = values.emplace(name, json(0)).first;
  names_.Remember(name, generation_, it->first, &it->second);
  return it->second;
}

const json* SimulationOutputs::Find(const char* name) const {
  if (json* const* slot = names_.Find(name, generation_)) return *slot;
  const auto& values = Values();
  const auto it = values.find(name);
  if (it == values.end()) return nullptr;
  names_.Remember(name, generation_, it->first, const_cast<json*>(&it->second));
  return &it->second;
}

void SimulationOutputs::FindRecordSlots() {
  // Values and series are both ordered by name, so one walk finds every
  // value's series without a lookup per output.
  auto& series = SeriesMap();
  auto it = series.begin();
  record_.slots.clear();
  for (const auto& value : Values()) {
    while (it != series.end() && it->first < value.first) ++it;
    if (it == series.end() || it->first != value.first)
      it = series.emplace_hint(it, value.first, SampleSeries());
    record_.slots.emplace_back(&value.second, &it->second);
  }
  record_.generation = generation_;
  record_.count = Values().size();
}

void SimulationOutputs::RunCyclic(std::uint64_t t_ms) {
  if (record_.generation != generation_ || record_.count != Values().size()) FindRecordSlots();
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
}

}  // namespace KestravaBase
