#include "model/step_inputs_document.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "model/inputs_document.h"
#include "model/series_time.h"

namespace KestravaBase {
namespace {

using json = nlohmann::json;

bool Negative(const json& x) {
  if (x.is_number_unsigned()) return false;
  if (x.is_number_integer()) return x.get<std::int64_t>() < 0;
  return x.get<double>() < 0;
}

void WarnAboutParameters(const json& document, const std::string& label) {
  const auto parameters = document.find("parameters");
  if (parameters == document.end()) return;
  std::string names;
  for (auto it = parameters->begin(); it != parameters->end(); ++it) {
    if (it.key().compare(0, 9, "Kestrava.") == 0) continue;
    if (!names.empty()) names += ", ";
    names += it.key();
  }
  if (names.empty()) return;
  std::ostringstream line;
  line << "Kestrava: " << label << ": parameters ignored (" << names
       << "); a run's parameters are constant, so pass them with --inputs.\n";
  std::cerr << line.str() << std::flush;
}

}  // namespace

StepInputsDocument LoadStepInputsDocument(const std::string& document) {
  const bool is_inline = !document.empty() && document[0] == '{';
  const std::string label = is_inline ? "step inputs" : "step inputs " + document;
  std::string text;
  if (is_inline) {
    text = document;
  } else {
    std::ifstream in(document, std::ios::binary);
    if (!in) throw std::runtime_error(label + ": cannot read the file");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  json parsed = ParseInputsDocument(text, label);
  StepInputsDocument result;
  auto inputs = parsed.find("inputs");
  if (inputs != parsed.end()) result.inputs = std::move(*inputs);

  for (const json& input : result.inputs) {
    const json& x = input["x"];
    for (const json& value : x) {
      if (Negative(value)) {
        throw std::runtime_error(label + ": input \"" + input["label"].get<std::string>() +
                                 "\" has a negative x; x counts from the step's start");
      }
    }
    const std::uint64_t last = SeriesTime(x.back());
    if (last > result.duration_ms) result.duration_ms = last;
  }

  WarnAboutParameters(parsed, label);
  return result;
}

}  // namespace KestravaBase
