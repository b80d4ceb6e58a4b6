// ParseInputsDocument on any text: it accepts a document that keeps every
// promise of the format or fails with a message that begins with its label;
// nothing else may escape. Accepted documents are then used the way a run uses
// them: applied to the inputs, laid onto a step window, read and written.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model/inputs_document.h"
#include "model/simulation_inputs.h"
#include "model/step_inputs_document.h"

namespace {

using namespace KestravaBase;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckAccepted(const json& document) {
  Require(document.is_object());
  const auto inputs = document.find("inputs");
  if (inputs != document.end()) {
    Require(inputs->is_array());
    for (const json& series : *inputs) {
      Require(series.is_object() && series.contains("label") && series["label"].is_string());
      Require(CheckSeries(ordered_json::parse(series.dump())).empty());
    }
  }
  const auto parameters = document.find("parameters");
  Require(parameters == document.end() || parameters->is_object());
}

// Writing refuses non-numeric values with the type error, as documented.
void Write(const SimulationInputs& inputs) {
  try {
    inputs.ToJson();
  } catch (const json::type_error&) {
  }
}

void UseAsARunWould(const json& document, const std::string& text) {
  SimulationInputs inputs;
  inputs.LoadSeries(document.value("inputs", json::array()));
  for (const auto& entry : inputs.SeriesMap()) inputs.Get(entry.first, 0.0);
  Write(inputs);

  // The same text as an inline step-input document (its warning silenced).
  if (text[0] != '{') return;
  std::streambuf* saved = std::cerr.rdbuf(nullptr);
  try {
    const StepInputsDocument step = LoadStepInputsDocument(text);
    inputs.AddStepInputs(step, 1000, 1000 + step.duration_ms + 1);
    inputs.RunCyclic(1000 + step.duration_ms / 2);
    for (const json& series : step.inputs) inputs.Get(series["label"].get<std::string>(), 0.0);
  } catch (const std::runtime_error& e) {
    Require(std::string(e.what()).rfind("step inputs: ", 0) == 0);
  }
  std::cerr.rdbuf(saved);
  Write(inputs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  json document;
  try {
    document = ParseInputsDocument(text, "fuzz");
  } catch (const std::runtime_error& e) {
    Require(std::string(e.what()).rfind("fuzz: ", 0) == 0);
    return 0;
  }
  CheckAccepted(document);
  if (!text.empty()) UseAsARunWould(document, text);
  return 0;
}
