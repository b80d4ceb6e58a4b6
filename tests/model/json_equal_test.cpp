/*
 * Checks JsonEqual against a table of pairs, each tried in both orders, so the result must be
 * symmetric. Numbers compare by value across integer, unsigned and double, but a negative integer
 * never matches an unsigned and NaN matches nothing. Booleans, strings and null never equal
 * numbers. Arrays and objects compare element by element under the same rule.
 */
#include "model/json_equal.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

struct EqualityCase {
  const char* what;
  json a;
  json b;
  bool equal;
};

TEST(JsonEqual, ComparesAsTheKitDefines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const EqualityCase cases[] = {
      {"null and null", nullptr, nullptr, true},
      {"same strings", "a", "a", true},
      {"different strings", "a", "b", false},
      {"integer and equal double", 1, 1.0, true},
      {"unsigned and equal double", 1u, 1.0, true},
      {"integer and unsigned", 5, 5u, true},
      {"negative integer never equals an unsigned", -1, std::numeric_limits<std::uint64_t>::max(),
       false},
      {"zero and negative zero", 0, -0.0, true},
      {"NaN and NaN", nan, nan, false},
      {"boolean and number", true, 1, false},
      {"string and number", "0", 0, false},
      {"null and zero", nullptr, 0, false},
      {"arrays compare element-wise by value", json::array({1, 2.0}), json::array({1.0, 2}), true},
      {"arrays of different length", json::array({1}), json::array({1, 1}), false},
      {"objects compare member-wise", json{{"a", 1}}, json{{"a", 1.0}}, true},
      {"objects with other keys", json{{"a", 1}}, json{{"b", 1}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonEqual(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(JsonEqual(c.b, c.a), c.equal) << c.what << " (swapped)";
  }
}

}  // namespace
}  // namespace KestravaBase
