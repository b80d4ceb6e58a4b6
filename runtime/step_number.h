#pragma once
// The run's result when a step failed: the model's own step number
// ("Kestrava.Step") as the JSON library converts it to int — integers keep
// their low 32 bits, floating values are truncated toward zero, a boolean
// gives 1 or 0, any other kind is the library's type error. A failed run must
// never read as passed, so a number that converts to 0 (or does not fit an
// int at all) gives -1.
#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

int FailedStepNumber(const json& step);

}  // namespace KestravaBase
