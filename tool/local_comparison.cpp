/*
 * Compares a local results document with a fetched execution, one section at a time, and produces
 * one line of text for each difference. Series sections are keyed by "label" and compared only on
 * "x" and "y". Object sections are compared member by member, each value as a whole. Each
 * comparison lists the local side's entries first and then the entries found only in the
 * execution.
 */
#include "tool/local_comparison.h"

#include <fstream>

#include "model/json_nesting.h"

namespace KestravaBase {

ordered_json ReadJsonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unopenable file gives the same discarded value as bad JSON, so callers make one test.
  if (!in) return ordered_json(ordered_json::value_t::discarded);
  return ParseOutsideOrderedJsonOrDiscarded(in);
}

std::map<std::string, ordered_json> SeriesByLabel(const std::string& key,
                                                  const ordered_json& document) {
  // Copied out of the document; a missing key reads as an empty list.
  const ordered_json list = document.value(key, ordered_json::array());
  std::map<std::string, ordered_json> series;
  // Iterating an object visits its values, so an object of series works like a list. Any other
  // type yields no series.
  if (!list.is_array() && !list.is_object()) return series;
  for (const ordered_json& element : list) {
    if (!element.is_object()) continue;
    const auto label = element.find("label");
    if (label == element.end() || !label->is_string()) continue;
    series[label->get<std::string>()] = element;
  }
  return series;
}

std::vector<std::string> CompareSeriesSection(const ordered_json& local,
                                              const ordered_json& execution,
                                              const std::string& key) {
  // Both maps are sorted by label. Lines for local labels come first in label order, then the
  // labels found only in the execution.
  const auto mine = SeriesByLabel(key, local);
  const auto recorded = SeriesByLabel(key, execution);
  std::vector<std::string> differences;
  for (const auto& [label, series] : mine) {
    const auto other = recorded.find(label);
    if (other == recorded.end()) {
      differences.push_back(key + " \"" + label + "\" is missing from the execution");
    } else if (series.value("x", ordered_json()) != other->second.value("x", ordered_json()) ||
               series.value("y", ordered_json()) != other->second.value("y", ordered_json())) {
      differences.push_back(key + " \"" + label + "\" differs");
    }
  }
  for (const auto& entry : recorded) {
    if (mine.count(entry.first) == 0)
      differences.push_back(key + " \"" + entry.first + "\" is only in the execution");
  }
  return differences;
}

std::vector<std::string> CompareObjectSection(const ordered_json& local,
                                              const ordered_json& execution,
                                              const std::string& key) {
  const ordered_json mine = local.value(key, ordered_json::object());
  const ordered_json recorded = execution.value(key, ordered_json::object());
  std::vector<std::string> differences;
  for (const auto& member : mine.items()) {
    const std::string name = member.key();
    // find is called only on an object; for any other recorded section, every local member counts
    // as missing.
    const auto other = recorded.is_object() ? recorded.find(name) : recorded.end();
    if (recorded.is_object() && other != recorded.end()) {
      if (member.value() != *other) differences.push_back(key + " \"" + name + "\" differs");
    } else {
      differences.push_back(key + " \"" + name + "\" is missing from the execution");
    }
  }
  for (const auto& member : recorded.items()) {
    const std::string name = member.key();
    // When the local section is not an object, every recorded member is reported as only in the
    // execution.
    if (!mine.is_object() || !mine.contains(name)) {
      differences.push_back(key + " \"" + name + "\" is only in the execution");
    }
  }
  return differences;
}

}  // namespace KestravaBase
