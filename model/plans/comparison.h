#pragma once
// Did a run use the values it was posted? The posted inputs document is held
// against the execution record the Workspace returned for the run (a results
// document), one text per difference.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// Tolerant equality; `a` sets the scale. Numbers and booleans (a boolean as 1
// or 0, but never two booleans) match when |a - b| <= max(|a|, 1) * 1e-6, so
// the tolerance is never below 1e-6; NaN matches nothing. Two booleans match
// when equal; every other pair by the JSON library's equality (objects member
// by member in member order).
bool ValuesMatch(const ordered_json& a, const ordered_json& b);

// A string's characters as they are; any other value as compact JSON ("2.0",
// "[1,\"a\"]", "null").
std::string JsonValueText(const ordered_json& value);

// A copy of the entry's "label", whatever its type, or `fallback` when it has
// none. `entry` must be an object (else the JSON library's type error).
ordered_json LabelOr(const ordered_json& entry, ordered_json fallback);

// The value of a series {"x", "y"} at `t_ms`: the "y" of the last of its
// leading numeric "x" points at or before t_ms; null when the series has no
// such point or is not an object holding both "x" and "y".
ordered_json SeriesValueAt(const ordered_json& series, double t_ms);

// The differences between what was posted and what the execution read: the
// posted parameters first (names beginning "Kestrava." are the runtime's and
// skipped), in posted order, then the posted inputs in posted order, at most
// one sample difference per input. The recorded samples are walked and each
// compared with the posted series' value at its time. Both arguments must be
// objects. Empty: every posted value was used.
//
//   parameter "<name>": posted <v>, simulation read <v>
//   parameter "<name>": posted <v>, missing from the execution record
//   input "<label>": posted, missing from the execution record
//   input "<label>" at <x> ms: posted <v>, simulation read <v>
std::vector<std::string> ComparePostedWithRead(const ordered_json& posted,
                                               const ordered_json& execution);

}  // namespace KestravaBase
