/*
 * Turns a plan file into numbered runs, each with its own inputs document. ReadSweepPlan checks
 * only the plan's top level and keeps the whole parsed document in the SweepPlan. BaseDocument
 * then picks the starting document. ExpandPlan reads "runs" or the grid keys again from the kept
 * document, counts the runs before building any, and builds each run's document from that base.
 * RunMetaDocument describes a run, and UnreadPlanNames compares the runs' names with an execution
 * record.
 */
#include "model/plans/sweep_plan.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include "model/inputs_document.h"
#include "model/json_nesting.h"
#include "model/local_time.h"
#include "model/plans/comparison.h"

namespace KestravaBase {
namespace {

// A run on its way through the grid: its values so far and its name parts.
struct GridRun {
  ordered_json parameters = ordered_json::object();
  ordered_json inputs = ordered_json::object();
  ordered_json variants = ordered_json::object();
  // One "name=value" or "label=variant" piece per grid entry, in expansion order; JoinedName makes
  // the run's name from them.
  std::vector<std::string> parts;
};

// Parts are joined by ", ", so {"a=1", "in=hi"} gives "a=1, in=hi"; a grid with no entries expands
// to one run with no parts, named "base".
std::string JoinedName(const std::vector<std::string>& parts) {
  if (parts.empty()) return "base";
  std::string name = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) name += ", " + parts[i];
  return name;
}

// Each element of "runs" becomes a run, in list order. A "name" of any type is turned to text by
// JsonValueText (3 gives "3"); without one the name is "run N", with N counting from 1. A
// non-object element throws the JSON library's type error at its first value() call.
std::vector<PlanRun> ListedRuns(const ordered_json& listed) {
  std::vector<PlanRun> runs;
  int position = 0;
  for (const ordered_json& element : listed) {
    ++position;
    PlanRun run;
    run.name = element.is_object() && element.contains("name") ? JsonValueText(element["name"])
                                                               : "run " + std::to_string(position);
    run.parameters = element.value("parameters", ordered_json::object());
    run.inputs = element.value("inputs", ordered_json::object());
    run.variants = ordered_json::object();
    if (!run.parameters.is_object() || !run.inputs.is_object()) {
      throw std::runtime_error(run.name + ": \"parameters\" and \"inputs\" must be objects");
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

// How many runs the grid expands to, found without expanding it: the
// product of the lengths of its value lists and variant objects, each entry
// checked in the order the expansion checks it. nullopt when the product does
// not fit 64 bits (unless a factor is 0).
std::optional<std::uint64_t> GridRunCount(const ordered_json& plan) {
  const ordered_json none = ordered_json::object();
  const auto member = [&](const char* key) -> const ordered_json& {
    const auto found = plan.find(key);
    return found == plan.end() ? none : *found;
  };
  std::uint64_t count = 1;
  bool overflow = false;
  // Once overflow is set, count stops changing, but a zero factor still resets it: lengths 2^40,
  // 2^40 and 0 overflow at the second and end with count 0.
  const auto multiply = [&](std::uint64_t factor) {
    if (factor != 0 && count > std::numeric_limits<std::uint64_t>::max() / factor) {
      overflow = true;
    } else {
      count *= factor;
    }
  };
  for (const auto& [name, values] : member("parameters").items()) {
    if (!values.is_array())
      throw std::runtime_error("Parameter \"" + name + "\" needs a list of values");
    multiply(values.size());
  }
  for (const auto& [label, variants] : member("inputs").items()) {
    if (!variants.is_object())
      throw std::runtime_error("Input \"" + label + "\" needs an object of named variants");
    multiply(variants.size());
  }
  // Zero is tested before overflow, so that case returns 0 rather than nullopt.
  if (count == 0) return 0;
  if (overflow) return std::nullopt;
  return count;
}

// Refuses a plan of more runs than kMaxPlanRuns (nullopt: more than 64 bits
// can count) before any of them is built; no runs at all pass here, for the
// caller's own message.
void CheckRunCount(const std::optional<std::uint64_t>& count) {
  if (count && *count <= kMaxPlanRuns) return;
  const std::string runs =
      count ? std::to_string(*count)
            : "more than " + std::to_string(std::numeric_limits<std::uint64_t>::max());
  throw std::runtime_error("Plan expands to " + runs + " runs - at most " +
                           std::to_string(kMaxPlanRuns) + " are allowed.");
}

std::vector<PlanRun> GridRuns(const ordered_json& plan) {
  // Counting checks every entry's form too, so the loops below need not; an
  // empty entry means no runs, however large the others.
  const std::optional<std::uint64_t> count = GridRunCount(plan);
  CheckRunCount(count);
  if (count && *count == 0) return {};
  const ordered_json parameters = plan.value("parameters", ordered_json::object());
  const ordered_json inputs = plan.value("inputs", ordered_json::object());
  // The grid starts as one empty run, and each entry replaces every run by one copy per value of
  // that entry, so the last entry varies fastest. Parameters {"a": [1, 2]} then input "in" with
  // variants "lo" and "hi" give a=1, in=lo; a=1, in=hi; a=2, in=lo; a=2, in=hi.
  std::vector<GridRun> grid(1);
  for (const auto& [name, values] : parameters.items()) {
    std::vector<GridRun> next;
    for (const GridRun& run : grid) {
      for (const ordered_json& value : values) {
        GridRun copy = run;
        copy.parameters[name] = value;
        // A string value appears without quotes and a number as compact JSON: "fast" gives
        // mode=fast, and 2.0 gives a=2.0.
        copy.parts.push_back(name + "=" + JsonValueText(value));
        next.push_back(std::move(copy));
      }
    }
    grid = std::move(next);
  }
  for (const auto& [label, variants] : inputs.items()) {
    std::vector<GridRun> next;
    for (const GridRun& run : grid) {
      for (const auto& [variant, series] : variants.items()) {
        GridRun copy = run;
        // The variant's series goes in unchecked; BuildDocument checks it with CheckSeries.
        copy.inputs[label] = series;
        copy.variants[label] = variant;
        copy.parts.push_back(label + "=" + variant);
        next.push_back(std::move(copy));
      }
    }
    grid = std::move(next);
  }
  std::vector<PlanRun> runs;
  for (GridRun& run : grid) {
    PlanRun planned;
    planned.name = JoinedName(run.parts);
    planned.parameters = std::move(run.parameters);
    planned.inputs = std::move(run.inputs);
    planned.variants = std::move(run.variants);
    runs.push_back(std::move(planned));
  }
  return runs;
}

// The base's series with every one labelled `label` taken out: an object
// counts as the list of its values, null as no series, anything else as a
// list of itself.
ordered_json SeriesWithout(const ordered_json& current, const std::string& label) {
  ordered_json kept = ordered_json::array();
  auto keep = [&](const ordered_json& element) {
    // Comparing with ordered_json(label) means only a string label can match: a label 5 does not
    // remove a run's "5".
    if (element.is_object() && element.contains("label") && element["label"] == ordered_json(label))
      return;
    kept.push_back(element);
  };
  if (current.is_array() || current.is_object()) {
    for (const ordered_json& element : current) keep(element);
  } else if (!current.is_null()) {
    keep(current);
  }
  return kept;
}

// Starts from a copy of the template. Each run parameter is then overwritten or added by name,
// keeping the base's other parameters. For each run input, every base series with that label is
// removed and the run's own series is appended.
void BuildDocument(PlanRun& run, const ordered_json& template_document,
                   const std::string& execution_time) {
  run.document = template_document;
  run.document["executionTime"] = execution_time;
  // operator[] turns a null "parameters" into an object, so a base with "parameters": null still
  // works.
  for (const auto& [name, value] : run.parameters.items()) run.document["parameters"][name] = value;
  for (const auto& [label, series] : run.inputs.items()) {
    // A non-empty text from CheckSeries is the fault; it is thrown after the run's name and the
    // label.
    const std::string fault = CheckSeries(series);
    if (!fault.empty()) throw std::runtime_error(run.name + ": input \"" + label + "\" " + fault);
    ordered_json& inputs = InputsOf(run.document);
    // The inputs are rebuilt for each label. Afterwards they are always an array, a replaced
    // series moves to the end, and the new entry holds only "label", "x" and "y".
    ordered_json rebuilt = SeriesWithout(inputs, label);
    ordered_json entry = ordered_json::object();
    entry["label"] = label;
    entry["x"] = series["x"];
    entry["y"] = series["y"];
    rebuilt.push_back(std::move(entry));
    inputs = std::move(rebuilt);
  }
}

}  // namespace

SweepPlan ReadSweepPlan(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open plan " + path);
  // A plan nested deeper than any real one counts as no JSON at all.
  ordered_json document = ParseOutsideOrderedJsonOrDiscarded(in);
  if (document.is_discarded() || !document.is_object()) {
    throw std::runtime_error("Plan " + path + " is not a JSON object");
  }
  SweepPlan plan;
  const auto simulation = document.find("simulation");
  if (simulation == document.end() || !simulation->is_string() ||
      simulation->get<std::string>().empty()) {
    throw std::runtime_error("Plan has no \"simulation\"");
  }
  plan.simulation = simulation->get<std::string>();
  const auto binary = document.find("binary");
  // A "binary" that is not a string is ignored.
  if (binary != document.end() && binary->is_string()) plan.binary = binary->get<std::string>();

  // A missing "base" means "defaults". An inline object is recorded only as "inline", and
  // BaseDocument reads the object itself from the kept document.
  const ordered_json base = document.value("base", ordered_json("defaults"));
  if (base.is_object()) {
    plan.base = "inline";
  } else if (base == ordered_json("defaults") || base == ordered_json("current")) {
    plan.base = base.get<std::string>();
  } else {
    throw std::runtime_error("Unknown base \"" + JsonValueText(base) +
                             "\" - use \"defaults\", \"current\", or an inline document.");
  }

  const ordered_json parameters = document.value("parameters", ordered_json::object());
  const ordered_json inputs = document.value("inputs", ordered_json::object());
  const ordered_json runs = document.value("runs", ordered_json::array());
  if (!parameters.is_object() || !inputs.is_object() || !runs.is_array()) {
    throw std::runtime_error(
        "Plan's \"parameters\" and \"inputs\" must be objects and \"runs\" a list");
  }
  // An empty "runs" list alongside grid keys is allowed and means a grid.
  if (!runs.empty() && (!parameters.empty() || !inputs.empty())) {
    throw std::runtime_error(
        "Plan uses both \"runs\" and grid keys (\"parameters\"/\"inputs\") - use one or the "
        "other.");
  }
  // The whole document is kept, since ExpandPlan and BaseDocument read "runs", "parameters",
  // "inputs" and "base" from it again.
  plan.document = std::move(document);
  return plan;
}

ordered_json BaseDocument(const SweepPlan& plan, const ordered_json& current) {
  if (plan.base == "inline") return plan.document.value("base", ordered_json::object());
  if (plan.base == "current" && current.is_object()) return current;
  // Base "defaults" gives the empty object, and so does "current" when `current` is not an object.
  return ordered_json::object();
}

std::vector<PlanRun> ExpandPlan(const SweepPlan& plan, const ordered_json& base,
                                const std::string& execution_time) {
  const ordered_json listed = plan.document.value("runs", ordered_json::array());
  // Listed runs are counted by the list's length; a grid is counted inside GridRuns.
  if (!listed.empty()) CheckRunCount(listed.size());
  // A plan with neither runs nor grid entries expands to the single run "base", so the error below
  // fires only when a grid entry is empty.
  std::vector<PlanRun> runs = listed.empty() ? GridRuns(plan.document) : ListedRuns(listed);
  if (runs.empty()) {
    throw std::runtime_error(
        "Plan expands to no runs - a \"parameters\" or \"inputs\" entry is empty.");
  }

  // Only the base's "inputs" and "parameters" are carried over; its other members are dropped, and
  // a base that is not an object gives empty ones.
  ordered_json template_document = ordered_json::object();
  template_document["inputs"] =
      base.is_object() ? base.value("inputs", ordered_json::array()) : ordered_json::array();
  template_document["parameters"] =
      base.is_object() ? base.value("parameters", ordered_json::object()) : ordered_json::object();

  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Runs are numbered from 1 in expansion order; the count check keeps the int cast in range.
    runs[i].number = static_cast<int>(i) + 1;
    BuildDocument(runs[i], template_document, execution_time);
  }
  return runs;
}

ordered_json RunMetaDocument(const PlanRun& run) {
  ordered_json meta = ordered_json::object();
  meta["run"] = run.number;
  meta["name"] = run.name;
  meta["parameters"] = run.parameters;
  // Listed runs never carry variants, so their input labels are listed sorted instead; a run
  // without inputs gets an empty list.
  if (run.variants.is_object() && !run.variants.empty()) {
    meta["inputs"] = run.variants;
  } else {
    std::vector<std::string> labels;
    if (run.inputs.is_object()) {
      for (const auto& entry : run.inputs.items()) labels.push_back(entry.key());
    }
    std::sort(labels.begin(), labels.end());
    meta["inputs"] = labels;
  }
  return meta;
}

// Names from every run go into sets, which drop duplicates and sort them; each name the execution
// recorded is then erased. Recorded labels go through JsonValueText, so a numeric label 5 accounts
// for a planned "5".
std::vector<std::string> UnreadPlanNames(const std::vector<PlanRun>& runs,
                                         const ordered_json& execution) {
  std::set<std::string> parameters;
  std::set<std::string> labels;
  for (const PlanRun& run : runs) {
    for (const auto& entry : run.parameters.items()) parameters.insert(entry.key());
    for (const auto& entry : run.inputs.items()) labels.insert(entry.key());
  }
  const auto recorded = execution.find("parameters");
  if (recorded != execution.end() && recorded->is_object()) {
    for (const auto& entry : recorded->items()) parameters.erase(entry.key());
  }
  for (const ordered_json& series : execution.value("inputs", ordered_json::array())) {
    if (series.is_object() && series.contains("label"))
      labels.erase(JsonValueText(series["label"]));
  }
  std::vector<std::string> unread;
  for (const std::string& name : parameters) unread.push_back("parameter \"" + name + "\"");
  for (const std::string& label : labels) unread.push_back("input \"" + label + "\"");
  return unread;
}

std::string CurrentTimestamp() { return LocalTimeText(); }

ordered_json& InputsOf(ordered_json& document) { return document["inputs"]; }

}  // namespace KestravaBase
