#pragma once
// Strict number reading. The JSON library converts booleans to numbers
// silently; the kit treats a boolean (or anything else that is not a number)
// where a number is expected as the library's type error 302.
#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// The value as a double: integer, unsigned and floating kinds convert; any
// other kind throws json::type_error 302 "type must be number, but
// is <type>".
double NumberAsDouble(const json& value);

// Throws that type error 302 for `value`.
[[noreturn]] void ThrowNotANumber(const json& value);

}  // namespace KestravaBase
