#include "model/inputs_document.h"

#include <stdexcept>

#include "model/json_nesting.h"

namespace KestravaBase {
namespace {

// Shared by both JSON flavours: the values are the same, only the order of
// object members differs, which no message depends on.
template <class Json>
std::string CheckSeriesOf(const Json& series) {
  static const char kNeedsLists[] = "needs non-empty \"x\" and \"y\" lists";
  if (!series.is_object()) return kNeedsLists;
  const auto x = series.find("x");
  const auto y = series.find("y");
  if (x == series.end() || y == series.end() || !x->is_array() || !y->is_array() || x->empty()) {
    return kNeedsLists;
  }
  if (x->size() != y->size()) {
    return "has " + std::to_string(x->size()) + " x values but " + std::to_string(y->size()) +
           " y values";
  }
  for (std::size_t i = 0; i < x->size(); ++i) {
    const Json& value = (*x)[i];
    if (!value.is_number()) {
      // Parsed text is valid UTF-8; replacing keeps this function from
      // throwing on a value built in memory.
      return "has a non-numeric x value (" +
             value.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    }
    if (i > 0 && (*x)[i - 1].template get<double>() > value.template get<double>()) {
      return "has x values out of order";
    }
  }
  return "";
}

}  // namespace

std::string CheckSeries(const ordered_json& series) { return CheckSeriesOf(series); }

json ParseInputsDocument(const std::string& text, const std::string& label) {
  // Too deep a document is as malformed as one that does not parse.
  json document = ParseOutsideJsonOrDiscarded(text);
  if (document.is_discarded() || !document.is_object()) {
    throw std::runtime_error(label +
                             ": not a JSON object like {\"inputs\": [...], \"parameters\": {...}}");
  }

  const auto inputs = document.find("inputs");
  if (inputs != document.end()) {
    if (!inputs->is_array()) {
      throw std::runtime_error(label + ": \"inputs\" must be a list of {\"label\", \"x\", \"y\"}");
    }
    for (const json& series : *inputs) {
      const auto name = series.is_object() ? series.find("label") : series.end();
      if (!series.is_object() || name == series.end() || !name->is_string()) {
        throw std::runtime_error(label + ": every input needs a \"label\"");
      }
      const std::string problem = CheckSeriesOf(series);
      if (!problem.empty()) {
        throw std::runtime_error(label + ": input \"" + name->get<std::string>() + "\" " + problem);
      }
    }
  }

  const auto parameters = document.find("parameters");
  if (parameters != document.end() && !parameters->is_object()) {
    throw std::runtime_error(label + ": \"parameters\" must be an object of name: value");
  }
  return document;
}

}  // namespace KestravaBase
