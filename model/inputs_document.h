#pragma once
// The inputs document: the one text form in which a run is given parameter
// values and input series from outside (an --inputs file, a step-inputs
// document, a plan's run document):
//
//   {"parameters": {"gain": 2, ...},
//    "inputs": [{"label": "speed", "x": [0, 100, ...], "y": [1.5, 2, ...]}, ...],
//    ...other members, kept as they are}
//
// Both members are optional. Every series needs a string "label", a
// non-empty list "x" of numbers that never decreases (milliseconds) and a
// list "y" of as many values of any kind.
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// Parses and checks a document. The whole text must be one JSON object (no
// comments, no trailing commas, nothing after it but blanks); the series are
// checked before the parameters, and the first fault ends the parse with a
// std::runtime_error whose message begins with `label` (which names the
// source for the user, e.g. "--inputs run.json"). Returns the document as
// parsed.
json ParseInputsDocument(const std::string& text, const std::string& label);

// The check of one series {"label", "x", "y"}: "" when it is valid, else what
// is wrong with it, without its name (callers put the name in front). Never
// throws.
std::string CheckSeries(const ordered_json& series);

}  // namespace KestravaBase
