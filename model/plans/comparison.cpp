/*
 * Compares what a simulation was posted with what its execution record says it read. ValuesMatch
 * compares numbers and booleans within a relative tolerance, and SeriesValueAt reads a posted
 * series as a step function at a given time. ComparePostedWithRead walks the posted parameters and
 * input series and turns each mismatch or absence into one line of text.
 */
#include "model/plans/comparison.h"

#include <cmath>

namespace KestravaBase {
namespace {

bool NumberLike(const ordered_json& value) { return value.is_number() || value.is_boolean(); }

double AsDouble(const ordered_json& value) {
  // Booleans count as 1 and 0, so true matches 1, while two booleans still compare exactly in
  // ValuesMatch.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return value.get<double>();
}

// The list a series member holds; null counts as no elements, anything else
// but a list is the JSON library's type error (as size() on it would be).
std::size_t ElementCount(const ordered_json& list) {
  if (list.is_null()) return 0;
  if (!list.is_array()) {
    throw ordered_json::type_error::create(
        302, std::string("type must be array, but is ") + list.type_name(), &list);
  }
  return list.size();
}

const ordered_json& MemberOr(const ordered_json& object, const char* name,
                             const ordered_json& fallback) {
  const auto found = object.find(name);
  return found == object.end() ? fallback : *found;
}

const std::string kRuntimePrefix = "Kestrava.";

}  // namespace

bool ValuesMatch(const ordered_json& a, const ordered_json& b) {
  if (NumberLike(a) && NumberLike(b) && !(a.is_boolean() && b.is_boolean())) {
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    // The tolerance is 1e-6 times the first value's magnitude, or an absolute 1e-6 below magnitude
    // 1: 1000 and 1000.0005 match (0.001 allowed), but 0.5 and 0.5000011 do not.
    const double scale = std::fabs(x) > 1.0 ? std::fabs(x) : 1.0;
    return std::fabs(x - y) <= scale * 1e-6;
  }
  return a == b;
}

std::string JsonValueText(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Values other than strings print compactly, with invalid UTF-8 replaced instead of throwing.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json LabelOr(const ordered_json& entry, ordered_json fallback) {
  return entry.value("label", std::move(fallback));
}

ordered_json SeriesValueAt(const ordered_json& series, double t_ms) {
  if (!series.is_object() || !series.contains("x") || !series.contains("y")) return nullptr;
  const ordered_json& xs = series["x"];
  const ordered_json& ys = series["y"];
  const std::size_t count = std::min(ElementCount(xs), ElementCount(ys));
  ordered_json result;
  for (std::size_t i = 0; i < count && xs[i].is_number(); ++i) {
    // The negated >= makes a NaN time also stop the walk. result keeps the last y whose x is at or
    // before t_ms, e.g. x [0, 100] and y [5, 7] give 5 at 50 and null at -1.
    if (!(t_ms >= xs[i].get<double>())) break;
    result = ys[i];
  }
  return result;
}

std::vector<std::string> ComparePostedWithRead(const ordered_json& posted,
                                               const ordered_json& execution) {
  std::vector<std::string> differences;
  const ordered_json no_object = ordered_json::object();
  const ordered_json no_list = ordered_json::array();

  const ordered_json read_parameters = execution.value("parameters", no_object);
  const auto posted_parameters = posted.find("parameters");
  if (posted_parameters != posted.end() && posted_parameters->is_object()) {
    for (const auto& [name, value] : posted_parameters->items()) {
      // Names carrying the runtime prefix are skipped.
      if (name.compare(0, kRuntimePrefix.size(), kRuntimePrefix) == 0) continue;
      // When the record's parameters member is not an object, every posted parameter is reported
      // as missing.
      const auto read =
          read_parameters.is_object() ? read_parameters.find(name) : read_parameters.end();
      if (read_parameters.is_object() && read != read_parameters.end()) {
        if (!ValuesMatch(value, *read)) {
          differences.push_back("parameter \"" + name + "\": posted " + JsonValueText(value) +
                                ", simulation read " + JsonValueText(*read));
        }
      } else {
        differences.push_back("parameter \"" + name + "\": posted " + JsonValueText(value) +
                              ", missing from the execution record");
      }
    }
  }

  const ordered_json read_inputs = execution.value("inputs", no_list);
  const ordered_json posted_inputs = posted.value("inputs", no_list);
  for (const ordered_json& series : posted_inputs) {
    if (!series.is_object()) continue;
    const ordered_json label = LabelOr(series, nullptr);
    const std::string label_text = JsonValueText(label);
    const ordered_json* recorded = nullptr;
    for (const ordered_json& candidate : read_inputs) {
      // Labels match by exact JSON equality, and the first recorded series with the label wins; a
      // posted series without a label matches a recorded one without a label, since both read as
      // null.
      if (candidate.is_object() && LabelOr(candidate, nullptr) == label) {
        recorded = &candidate;
        break;
      }
    }
    if (recorded == nullptr) {
      differences.push_back("input \"" + label_text +
                            "\": posted, missing from the execution record");
      continue;
    }
    const ordered_json& xs = MemberOr(*recorded, "x", no_list);
    const ordered_json& ys = MemberOr(*recorded, "y", no_list);
    const std::size_t count = std::min(ElementCount(xs), ElementCount(ys));
    // Checks the posted series at each recorded time, stopping at the first time that is not a
    // number.
    for (std::size_t i = 0; i < count && xs[i].is_number(); ++i) {
      const ordered_json expected = SeriesValueAt(series, xs[i].get<double>());
      // Recorded times before the posted series' first time have no expected value and are
      // skipped.
      if (expected.is_null()) continue;
      if (!ValuesMatch(expected, ys[i])) {
        differences.push_back("input \"" + label_text + "\" at " + JsonValueText(xs[i]) +
                              " ms: posted " + JsonValueText(expected) + ", simulation read " +
                              JsonValueText(ys[i]));
        // Only the first mismatch of each input is reported.
        break;
      }
    }
  }
  return differences;
}

}  // namespace KestravaBase
