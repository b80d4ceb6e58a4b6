#pragma once
// Step-input documents: inputs documents whose series a model lays onto a
// window [start, end) of the run while it runs, their "x" counted in
// milliseconds from the window's start. A document is named by its text:
// inline JSON when it begins with "{", otherwise the path of a file.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

struct StepInputsDocument {
  // The document's "inputs" list, every series checked; [] without inputs.
  json inputs = json::array();
  // The largest last "x" over all inputs, truncated to whole milliseconds.
  std::uint64_t duration_ms = 0;
};

// Reads and checks one document (no caching). Failures are
// std::runtime_error with messages that begin with the document's label,
// "step inputs" for inline text and "step inputs <path>" for a file:
// "<label>: cannot read the file", the inputs-document messages, and
// "<label>: input \"<name>\" has a negative x; x counts from the step's start".
// The document's "parameters" are never applied; those not named
// "Kestrava.*" are reported in one warning line on standard error.
StepInputsDocument LoadStepInputsDocument(const std::string& document);

}  // namespace KestravaBase
