#include "model/simulation_inputs.h"

#include <iterator>

#include "model/series_time.h"
#include "model/step_inputs_document.h"

namespace KestravaBase {
namespace {

// The sample with the largest time at or before t_ms, or the earliest one when
// every sample is later. `samples` is not empty.
const json& SampleAt(const Series& samples, std::uint64_t t_ms) {
  auto after = samples.upper_bound(t_ms);
  if (after == samples.begin()) return after->second;
  return std::prev(after)->second;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

void SimulationInputs::Clear() {
  IoBuffer::Clear();
  loaded_names.clear();
  ++loads_;
}

bool SimulationInputs::ReadLoadedNumber(const char* name, double* number) {
  if (loaded_slots_.Find(name, loads_) == nullptr) {
    auto& series = SeriesMap();
    const auto loaded = series.find(name);
    if (loaded == series.end() || loaded->second.empty() ||
        loaded_names.count(loaded->first) == 0) {
      return false;
    }
    json& value = Values()[loaded->first];
    loaded_slots_.Remember(name, loads_, loaded->first, LoadedSlot{&loaded->second, &value});
  }
  return ReadRememberedNumber(name, number);
}

json& SimulationInputs::Lookup(const std::string& name, std::uint64_t t_ms, json& fallback) {
  if (loaded_names.count(name) != 0) {
    auto loaded = SeriesMap().find(name);
    if (loaded != SeriesMap().end() && !loaded->second.empty()) {
      const SampleSeries& samples = loaded->second;
      const std::size_t at = samples.IndexAt(t_ms);
      json& value = Values()[name];
      if (samples.Numeric()) {
        value = samples.Number(at);
      } else {
        value = samples.ValueAt(at);
      }
      return value;
    }
  }

  for (const StepInputs& window : step_inputs) {
    if (window.start_ms <= t_ms && t_ms < window.end_ms) {
      auto samples = window.series.find(name);
      if (samples != window.series.end() && !samples->second.empty()) {
        fallback = SampleAt(samples->second, t_ms);
      }
      break;  // only the first window containing t_ms is consulted
    }
  }

  Record(name, t_ms, fallback);
  json& value = Values()[name];
  value = fallback;
  return value;
}

json& SimulationInputs::Lookup(const std::string& name, std::uint64_t t_ms) {
  json fallback = 0.0;
  return Lookup(name, t_ms, fallback);
}

json& SimulationInputs::Get(const std::string& name, const json& fallback) {
  json copy = fallback;
  return Lookup(name, now_ms, copy);
}

json& SimulationInputs::Get(const std::string& name) { return Lookup(name, now_ms); }

bool SimulationInputs::LoadElement(const json& element, bool merge) {
  ++loads_;
  if (!element.is_object()) return false;
  const auto label = element.find("label");
  if (label == element.end() || !label->is_string()) return false;
  const std::string& name = label->get_ref<const std::string&>();
  if (!merge && Contains(name)) return true;

  const auto x = element.find("x");
  if (x == element.end() || !x->is_array()) return true;
  if (x->empty()) {
    // Marked loaded without a sample, and without an entry: until a read
    // records the first sample, the label is neither counted nor written.
    loaded_names.insert(name);
    return true;
  }
  const auto y = element.find("y");
  const bool has_y = y != element.end() && !y->is_null();
  if (has_y && !y->is_array()) return false;

  SampleSeries& samples = SeriesMap()[name];
  for (std::size_t i = 0; i < x->size(); ++i) {
    std::uint64_t t_ms;
    try {
      t_ms = SeriesTime((*x)[i]);
    } catch (const json::type_error&) {
      return false;  // the samples stored so far stay; the label is not loaded
    }
    samples.Set(t_ms, has_y && i < y->size() ? (*y)[i] : json());
  }
  loaded_names.insert(name);
  return true;
}

void SimulationInputs::LoadSeries(const json& list) {
  if (!list.is_array()) return;
  for (const json& element : list) {
    if (!LoadElement(element, /*merge=*/false)) return;
  }
}

void SimulationInputs::Load(const DataAdapter& source) {
  const json data = source.ToJson();
  for (const json& element : data) {
    if (!LoadElement(element, /*merge=*/true)) return;
  }
}

void SimulationInputs::AddStepInputs(const StepInputsDocument& document, std::uint64_t start_ms,
                                     std::uint64_t end_ms) {
  StepInputs window;
  window.start_ms = start_ms;
  window.end_ms = end_ms;
  for (const json& input : document.inputs) {
    Series& samples = window.series[input.at("label").get<std::string>()];
    const json& x = input.at("x");
    const json& y = input.at("y");
    for (std::size_t i = 0; i < x.size(); ++i) {
      // x passed the series check and the negative-x check when the document
      // was loaded. Far-out times saturate instead of wrapping to the start.
      const std::uint64_t offset = SeriesTime(x[i]);
      samples[SaturatingAdd(start_ms, offset)] = y[i];
    }
  }
  step_inputs.push_back(std::move(window));
}

}  // namespace KestravaBase
