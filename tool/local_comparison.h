#pragma once
// Does a recorded execution reproduce a local run's results document (one
// written with --results by the same build)? Sections are compared exactly:
// only numbers of different kinds (1 and 1.0) count as equal.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// The file parsed as JSON (members in file order); the JSON library's
// "discarded" value when it is missing, unreadable, not JSON, or nested
// deeper than kMaxJsonNesting.
ordered_json ReadJsonFile(const std::string& path);

// The series of the document's list `key` (an object counts as the list of
// its values) that carry a string "label", by label; a later one replaces an
// earlier one of the same label.
std::map<std::string, ordered_json> SeriesByLabel(const std::string& key,
                                                  const ordered_json& document);

// The series lists `key` of two documents, label by label in ascending order:
//   <key> "<label>" is missing from the execution
//   <key> "<label>" differs                     ("x" or "y" unequal)
//   <key> "<label>" is only in the execution
std::vector<std::string> CompareSeriesSection(const ordered_json& local,
                                              const ordered_json& execution,
                                              const std::string& key);

// The object sections `key` of two documents, member by member in the local
// member order, then the execution's extra members in its order:
//   <key> "<name>" differs | is missing from the execution | is only in the execution
// A member is compared whole. A section that is not an object is walked as
// the JSON library's item view walks it (a list's elements as "0", "1", ...).
std::vector<std::string> CompareObjectSection(const ordered_json& local,
                                              const ordered_json& execution,
                                              const std::string& key);

}  // namespace KestravaBase
