/*
 * Turns doubles into the short text of rule explanations, catching NaN, the infinities and zero
 * before snprintf sees them.
 */
#include "verification/number_format.h"

#include <cmath>
#include <cstdio>

namespace KestravaBase {

std::string FormatNumber(double x) {
  if (std::isnan(x)) return "n/a";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0) return "0";  // also a negative zero
  char text[32];
  // 32 bytes fit the longest form, such as "-1.235e+308".
  std::snprintf(text, sizeof text, "%.4g", x);
  return text;
}

std::string FormatTime(double t) { return "t=" + FormatNumber(t) + " s"; }

}  // namespace KestravaBase
