#pragma once
// Reading a run plan and expanding it into runs, each with its own inputs
// document. The plan format and the records are described in
// kestrava/tools.h. Every JSON value here keeps its members in insertion
// order.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrava/tools.h"
#include "model/json_types.h"

namespace KestravaBase {

// Reads and checks a plan file. Throws std::runtime_error, for the first
// fault in this order:
//   Cannot open plan <path>
//   Plan <path> is not a JSON object
//   Plan has no "simulation"
//   Unknown base "<text>" - use "defaults", "current", or an inline document.
//   Plan's "parameters" and "inputs" must be objects and "runs" a list
//   Plan uses both "runs" and grid keys ("parameters"/"inputs") - use one or the other.
// The values inside "parameters", "inputs" and "runs" are ExpandPlan's to check.
SweepPlan ReadSweepPlan(const std::string& path);

// The document every run starts from: the plan's own "base" object (base
// "inline"), a copy of `current` (base "current" when `current` is an object),
// else an empty object.
ordered_json BaseDocument(const SweepPlan& plan, const ordered_json& current);

// The most runs a plan may expand to. Every run holds its own document, so
// a grid of a dozen short lists would otherwise outgrow any memory.
constexpr std::uint64_t kMaxPlanRuns = 100000;

// The plan's runs with their documents {"inputs", "parameters",
// "executionTime": execution_time}. The runs are counted before any is built.
// Throws std::runtime_error:
//   <run name>: "parameters" and "inputs" must be objects
//   Parameter "<p>" needs a list of values
//   Input "<label>" needs an object of named variants
//   Plan expands to no runs - a "parameters" or "inputs" entry is empty.
//   Plan expands to <n> runs - at most 100000 are allowed.
//     (<n> is "more than 18446744073709551615" when 64 bits cannot count them)
//   <run name>: input "<label>" <what is wrong with the series>
// and the JSON library's type errors for a listed run that is not an object
// or a base whose "parameters" is neither an object nor null.
std::vector<PlanRun> ExpandPlan(const SweepPlan& plan, const ordered_json& base,
                                const std::string& execution_time);

// {"run", "name", "parameters", "inputs"}: "inputs" is the run's variants, or
// the sorted labels of its own series when it has no variants.
ordered_json RunMetaDocument(const PlanRun& run);

// The plan's own parameter names and input labels that `execution` (an
// object) does not hold: "parameter \"<name>\"" entries, then "input
// \"<label>\"" entries, each group sorted.
std::vector<std::string> UnreadPlanNames(const std::vector<PlanRun>& runs,
                                         const ordered_json& execution);

// The local time now, "%d-%m-%Y %H:%M:%S".
std::string CurrentTimestamp();

// The document's "inputs", created as null when missing.
ordered_json& InputsOf(ordered_json& document);

}  // namespace KestravaBase
