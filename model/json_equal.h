#pragma once
// Equality of two JSON values as the whole kit understands it: numbers compare
// by value across signed, unsigned and floating kinds (1 equals 1.0, -1 never
// equals a large unsigned), a boolean never equals a number, NaN equals nothing.
#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

bool JsonEqual(const json& a, const json& b);

}  // namespace KestravaBase
