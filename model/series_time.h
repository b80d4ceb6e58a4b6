#pragma once
// The time, in milliseconds, of a sample's "x" value in a series list.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// unsigned: the value; signed: the value modulo 2^64; floating: truncated
// toward zero (negative values and NaN give 0, values past the range the
// largest time); boolean: 0 or 1. Anything else throws the JSON library's
// type error 302 "type must be number, but is <type>".
std::uint64_t SeriesTime(const json& x);

// A non-negative double truncated toward zero, saturated at the largest time;
// NaN and negative values give 0.
std::uint64_t TruncatedMilliseconds(double value);

}  // namespace KestravaBase
