/*
 * Compares JSON values recursively. Numbers of any kind go to NumbersEqual, arrays compare element
 * by element, and objects compare member by member in key order. Every other kind falls to the
 * library's own equality.
 */
#include "model/json_equal.h"

#include <cstdint>

namespace KestravaBase {
namespace {

bool IntegerEqualsUnsigned(std::int64_t i, std::uint64_t u) {
  // A negative signed value never equals an unsigned one, and the sign is tested before the cast,
  // which would otherwise turn -1 into 18446744073709551615.
  return i >= 0 && static_cast<std::uint64_t>(i) == u;
}

bool NumbersEqual(const json& a, const json& b) {
  // A float on either side makes both compare as doubles, so 1 equals 1.0, and NaN fails == even
  // against itself.
  if (a.is_number_float() || b.is_number_float()) {
    return a.get<double>() == b.get<double>();
  }
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.is_number_unsigned()) {
    return IntegerEqualsUnsigned(b.get<std::int64_t>(), a.get<std::uint64_t>());
  }
  if (b.is_number_unsigned()) {
    return IntegerEqualsUnsigned(a.get<std::int64_t>(), b.get<std::uint64_t>());
  }
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

}  // namespace

bool JsonEqual(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) return NumbersEqual(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!JsonEqual(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !JsonEqual(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace KestravaBase
