#include "model/io_buffer.h"

#include <iterator>

#include "model/json_equal.h"
#include "model/json_number.h"

namespace KestravaBase {

void IoBuffer::Clear() { series_.clear(); }

void IoBuffer::Record(const std::string& name, std::uint64_t t_ms, const json& value) {
  RecordInto(series_[name], t_ms, value);
}

void IoBuffer::RecordInto(Series& samples, std::uint64_t t_ms, const json& value) {
  if (samples.size() >= 2) {
    auto latest = std::prev(samples.end());
    auto before = std::prev(latest);
    if (JsonEqual(value, latest->second) && JsonEqual(value, before->second)) {
      // The latest sample goes; its node carries the new one, so a constant
      // output costs no allocation per step.
      auto node = samples.extract(latest);
      node.key() = t_ms;
      node.mapped() = value;
      auto result = samples.insert(std::move(node));
      if (!result.inserted) result.position->second = value;
      return;
    }
  }
  // Samples almost always arrive in time order: append at the end directly.
  if (samples.empty() || std::prev(samples.end())->first < t_ms) {
    samples.emplace_hint(samples.end(), t_ms, value);
  } else {
    samples[t_ms] = value;
  }
}

void IoBuffer::Put(const std::string& name, std::uint64_t t_ms, const json& value) {
  Values()[name] = value;
  Record(name, t_ms, value);
}

json IoBuffer::ToJson() const {
  json result;  // stays null without series
  // Converted in full before anything is returned, so a bad sample leaves
  // nothing half-written.
  for (const auto& entry : series_) {
    json item = json::object();
    item["label"] = entry.first;
    if (entry.second.empty()) {
      item["x"] = nullptr;
      item["y"] = nullptr;
    } else {
      json x = json::array();
      json y = json::array();
      for (const auto& sample : entry.second) {
        x.push_back(sample.first);
        y.push_back(NumberAsDouble(sample.second));
      }
      item["x"] = std::move(x);
      item["y"] = std::move(y);
    }
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace KestravaBase
