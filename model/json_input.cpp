/*
 * Loads input series from JSON into a map from name to time-ordered samples and serves them. Init
 * parses a file and hands it to Read, and ReadSeries converts each time and value with the
 * instance's offsets and scales. RunCyclic publishes one sample per series for each step, and
 * ToJson writes the map back as a list.
 */
#include "model/json_input.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "model/json_nesting.h"
#include "model/json_number.h"
#include "model/series_time.h"

namespace KestravaBase {
namespace {

// The member `key` of an object; null when absent or when `entry` is not an
// object.
const json& Member(const json& entry, const char* key) {
  static const json kNull;
  if (!entry.is_object()) return kNull;
  const auto found = entry.find(key);
  return found == entry.end() ? kNull : *found;
}

// The i-th value of a "y" list; null past its end or when it is null. Any
// other kind is indexed anyway, so that it fails with the library's own error.
const json& YAt(const json& y, std::size_t i) {
  static const json kNull;
  if (y.is_null() || (y.is_array() && i >= y.size())) return kNull;
  return y[i];
}

}  // namespace

void JsonInput::ReadSeries(const std::string& name, const json& x, const json& y) {
  // Iterates over the length of x, not y, so a shorter y yields null at the missing indices, which
  // NumberAsDouble rejects.
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::uint64_t t_ms = ToMilliseconds(NumberAsDouble(x[i]));
    const double value = ScaleValue(NumberAsDouble(YAt(y, i)));
    // Two x values that truncate to the same millisecond leave only the later sample.
    series[name][t_ms] = value;
  }
}

void JsonInput::Read(const json& document) {
  for (auto entry = document.begin(); entry != document.end(); ++entry) {
    std::string type = "single";
    if (entry->is_object() && entry->contains("type")) type = (*entry)["type"].get<std::string>();
    if (type == "single") {
      ReadSeries(entry.key(), Member(*entry, "x"), Member(*entry, "y"));
    } else if (type == "multiple") {
      const json& members = Member(*entry, "y");
      for (auto member = members.begin(); member != members.end(); ++member) {
        // Each member of y becomes its own series named entry.member, all sharing the entry's x,
        // e.g. motor.left takes x [0, 1] with y [1, 2].
        ReadSeries(entry.key() + "." + member.key(), Member(*entry, "x"), *member);
      }
    }
  }
}

std::uint64_t JsonInput::ToMilliseconds(double x) const {
  double t = (x + time_offset) * time_scale;
  if (!time_in_ms) t *= 1000;
  return TruncatedMilliseconds(t);
}

double JsonInput::ScaleValue(double y) const { return (y + value_offset) * value_scale; }

void JsonInput::Init() {
  try {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Read(ParseOutsideJson(text));
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
  }
}

void JsonInput::RunCyclic(std::uint64_t t_ms) {
  for (const auto& entry : series) {
    // upper_bound finds the first sample after t_ms, so its predecessor is the last one at or
    // before it, e.g. samples at 0 and 100 give the one at 0 for t_ms 50.
    auto after = entry.second.upper_bound(t_ms);
    if (after == entry.second.begin()) continue;
    Values()[entry.first] = std::prev(after)->second;
  }
}

json JsonInput::ToJson() const {
  json result;
  for (const auto& entry : series) {
    json x = json::array();
    json y = json::array();
    for (const auto& sample : entry.second) {
      x.push_back(sample.first);
      y.push_back(sample.second);
    }
    result.push_back({{"label", entry.first}, {"x", std::move(x)}, {"y", std::move(y)}});
  }
  return result;
}

}  // namespace KestravaBase
