/*
 * Checks that FormatNumber writes four significant digits, switches to exponent form for large and
 * small magnitudes, and writes "0" for both zeros, "n/a" for NaN and "inf" or "-inf". FormatTime
 * wraps the same text as "t=… s".
 */
#include "verification/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rule_script.h"

namespace KestravaBase {
namespace {

using rule_script::kInf;

TEST(FormatNumberTest, WritesFourSignificantDigitsAndTheSpecialValues) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.000123456, "0.0001235"},
      {123456, "1.235e+05"},
      {-0.0, "0"},
      {0.0, "0"},
      {std::nan(""), "n/a"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {1.5, "1.5"},
      {-0.4, "-0.4"},
      {200, "200"},
      {12345, "1.234e+04"},
      {-1e-5, "-1e-05"},
  };
  // Streaming c.x names the failing input in the message.
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.x), c.text) << c.x;
}

TEST(FormatTimeTest, WrapsTheNumber) {
  EXPECT_EQ(FormatTime(1.5), "t=1.5 s");
  EXPECT_EQ(FormatTime(std::nan("")), "t=n/a s");
  EXPECT_EQ(FormatTime(-0.0), "t=0 s");
}

}  // namespace
}  // namespace KestravaBase
