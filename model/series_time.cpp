/*
 * Turns a series sample's JSON "x" into an unsigned millisecond time by its JSON type, sending
 * floating values through a clamping truncation so the cast stays in range.
 */
#include "model/series_time.h"

#include "model/json_number.h"

#include <string>

namespace KestravaBase {

std::uint64_t TruncatedMilliseconds(double value) {
  // 2^64 as a double; the cast of anything at or above it is undefined.
  constexpr double kPastRange = 18446744073709551616.0;
  // Written as !(value > 0) so NaN also returns 0, along with zero and negatives.
  if (!(value > 0)) return 0;
  if (value >= kPastRange) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

std::uint64_t SeriesTime(const json& x) {
  switch (x.type()) {
    case json::value_t::number_unsigned:
      return x.get<std::uint64_t>();
    case json::value_t::number_integer:
      // The cast wraps, so -1 becomes UINT64_MAX.
      return static_cast<std::uint64_t>(x.get<std::int64_t>());
    case json::value_t::number_float:
      return TruncatedMilliseconds(x.get<double>());
    case json::value_t::boolean:
      return x.get<bool>() ? 1 : 0;
    default:
      ThrowNotANumber(x);
  }
}

}  // namespace KestravaBase
