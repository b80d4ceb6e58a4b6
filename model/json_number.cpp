/*
 * Strict conversion of JSON numbers to double, raising the library's type error 302 for booleans
 * and every other non-number.
 */
#include "model/json_number.h"

#include <string>

namespace KestravaBase {

void ThrowNotANumber(const json& value) {
  throw json::type_error::create(
      302, std::string("type must be number, but is ") + value.type_name(), &value);
}

double NumberAsDouble(const json& value) {
  if (!value.is_number()) ThrowNotANumber(value);
  return value.get<double>();
}

}  // namespace KestravaBase
