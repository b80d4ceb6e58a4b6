#pragma once
// The number forms of every rule explanation.
#include <string>

namespace KestravaBase {

// "%.4g" of x; "n/a" for NaN, "inf" and "-inf" for the infinities, and "0"
// for a negative zero.
std::string FormatNumber(double x);
// "t=" + FormatNumber(t) + " s", e.g. "t=1.5 s".
std::string FormatTime(double t);

}  // namespace KestravaBase
