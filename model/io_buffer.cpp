/*
 * Implements IoBuffer's out-of-line members. Recording and storing go by name through AllSeries(),
 * so any recording a derived class has put off completes first. ToJson writes the series as a list
 * of label/x/y objects.
 */
#include "model/io_buffer.h"

namespace KestravaBase {

void IoBuffer::Clear() { AllSeries().clear(); }

void IoBuffer::ReplaceWithNumber(json& value, double number) { value = number; }

void IoBuffer::ReplaceWithInteger(json& value, json::number_integer_t number) { value = number; }

void IoBuffer::Record(const std::string& name, std::uint64_t t_ms, const json& value) {
  RecordInto(AllSeries()[name], t_ms, value);
}

void IoBuffer::Put(const std::string& name, std::uint64_t t_ms, const json& value) {
  // The current value is set whatever recording then keeps of the sample.
  Values()[name] = value;
  Record(name, t_ms, value);
}

json IoBuffer::ToJson() const {
  json result;  // stays null without series
  // Converted in full before anything is returned, so a bad sample leaves
  // nothing half-written.
  for (const auto& entry : AllSeries()) {
    json item = json::object();
    item["label"] = entry.first;
    // An empty series writes null for both x and y, not empty lists.
    if (entry.second.empty()) {
      item["x"] = nullptr;
      item["y"] = nullptr;
    } else {
      const SampleSeries& samples = entry.second;
      json x = json::array();
      json y = json::array();
      for (std::size_t i = 0; i < samples.size(); ++i) {
        x.push_back(samples.TimeAt(i));
        y.push_back(samples.AsDouble(i));
      }
      item["x"] = std::move(x);
      item["y"] = std::move(y);
    }
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace KestravaBase
