#pragma once
// SettleEpisode: one closed episode of the settle rule, from a change of the
// target until the value settled, the next change came or the run ended.
#include <cmath>

namespace KestravaBase {

struct SettleEpisode {
  // Time of the target change (s).
  double change_t;
  // Entry into the band minus change_t; NaN when the value did not settle.
  double settling_s;
  // The settle limit minus the settling time, or minus the episode's length
  // when the value did not settle.
  double margin;
  // Largest excursion past the target (>= 0).
  double overshoot;
  // After the first crossing, largest excursion back on the starting side.
  double undershoot;
  // Mean error over the stay in the band; NaN when the value did not settle.
  double steady_state_error;
  bool settled;
  // What cut the stay in the band short (a text of static storage), or
  // nullptr.
  const char* cut_short_by;

  // The episode fails the rule: not settled, settled too late, or overshot
  // past the limit (a NaN limit means none).
  bool Fails(double max_overshoot_limit) const {
    return !settled || margin < 0 ||
           (!std::isnan(max_overshoot_limit) && overshoot > max_overshoot_limit);
  }
};

}  // namespace KestravaBase
