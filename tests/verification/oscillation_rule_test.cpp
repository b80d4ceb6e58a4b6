/*
 * Plays oscillation rules on signal "x" with one-second steps and checks the per-step verdicts,
 * the final verdict and the JSON result. Square builds the ±height waves. The cases show that a
 * swing is judged by half cycles whose amplitude must be sustained over the window, 4 s here. A
 * constant signal closes no half cycle, a gap starts a new stretch, and one smaller half cycle
 * breaks a run. A sustained amplitude above the limit fails, and the JSON margin is the limit
 * minus it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;

// Takes the amplitude limit and the window in seconds; the signal has no gate.
Verification::Rule* Oscillation(Verification& registry, double amplitude, double duration_s) {
  return registry.Oscillation("x", "x", "", amplitude, duration_s);
}

// A square wave of the given height, starting high, over n steps.
std::vector<double> Square(double height, std::size_t n) {
  std::vector<double> x;
  // Even indices give +height and odd ones −height, so Square(3, 4) is 3, −3, 3, −3.
  for (std::size_t i = 0; i < n; ++i) x.push_back(i % 2 == 0 ? height : -height);
  return x;
}

// With a 4 s window a ±3 square wave gives half cycles closing at t=2, 3, ...
// with peaks 3, 2, 3, 3, ...: the second one swings around a mean of 1.
TEST(OscillationRuleTest, ScriptedRuns) {
  std::vector<double> gap = Square(3, 10);
  // Blanking sample 5 splits the wave into the stretches t=0–4 and t=6–9.
  gap[5] = kAbsent;
  // In the failing case ten samples close eight half cycles, at t=2 to 9, each of amplitude 3, so
  // the margin is 1 − 3 = −2. With Square(3, 7) and limit 2.5, the small half cycle closing at t=3
  // leaves only three large ones after it. The sustained amplitude is then 2 and the margin 2.5 −
  // 2 = 0.5. The final verdict margin is NaN in every case.
  RunSignalCases({
      {"a constant signal closes no half cycle",
       [](Verification& r) { return Oscillation(r, 1, 4); },
       1,
       {5, 5, 5, 5, 5},
       {},
       kNaN,
       "+++++",
       true,
       kNaN,
       R"j({"explanation":"largest amplitude of x sustained for 4 s: 0 (limit 1)","kind":"oscillation",
            "margins":{"value":1},
            "metrics":{"half_cycles":0,"max_half_cycle_amplitude":0,"signal":"x","sustained_amplitude":0},
            "pass":true,"status":"pass","violations":[]})j"},
      {"four large half cycles over the duration fail from then on",
       [](Verification& r) { return Oscillation(r, 1, 4); },
       1,
       Square(3, 10),
       {},
       kNaN,
       "+++++-----",
       false,
       kNaN,
       R"j({"explanation":"x oscillates with amplitude 3 (limit 1) from t=3 s to t=7 s","kind":"oscillation",
            "margins":{"value":-2},
            "metrics":{"half_cycles":8,"max_half_cycle_amplitude":3,"signal":"x","sustained_amplitude":3},
            "pass":false,"status":"fail","violations":[[3,7]]})j"},
      {"a small half cycle breaks the run: three large ones are not sustained",
       [](Verification& r) { return Oscillation(r, 2.5, 4); },
       1,
       Square(3, 7),
       {},
       kNaN,
       "+++++++",
       true,
       kNaN,
       R"j({"explanation":"largest amplitude of x sustained for 4 s: 2 (limit 2.5)","kind":"oscillation",
            "margins":{"value":0.5},
            "metrics":{"half_cycles":5,"max_half_cycle_amplitude":3,"signal":"x","sustained_amplitude":2},
            "pass":true,"status":"pass","violations":[]})j"},
      {"a gap starts a new stretch; runs never span two",
       [](Verification& r) { return Oscillation(r, 1, 4); },
       1,
       gap,
       {},
       kNaN,
       "++++++++++",
       true,
       kNaN,
       R"j({"explanation":"largest amplitude of x sustained for 4 s: 0 (limit 1)","kind":"oscillation",
            "margins":{"value":1},
            "metrics":{"half_cycles":6,"max_half_cycle_amplitude":4,"signal":"x","sustained_amplitude":0},
            "pass":true,"status":"pass","violations":[]})j"},
      {"amplitude 0: any sustained swing fails",
       [](Verification& r) { return Oscillation(r, 0, 4); },
       1,
       Square(0.5, 10),
       {},
       kNaN,
       "+++++-----",
       false,
       kNaN,
       R"j({"explanation":"x oscillates with amplitude 0.5 (limit 0) from t=3 s to t=7 s","kind":"oscillation",
            "margins":{"value":-0.5},
            "metrics":{"half_cycles":8,"max_half_cycle_amplitude":0.5,"signal":"x","sustained_amplitude":0.5},
            "pass":false,"status":"fail","violations":[[3,7]]})j"},
      {"never found",
       [](Verification& r) { return Oscillation(r, 1, 4); },
       1,
       {kAbsent},
       {},
       kNaN,
       "+",
       true,
       kNaN,
       R"j({"explanation":"signal 'x' was never recorded","kind":"oscillation","margins":{},
            "metrics":{},"pass":false,"status":"error","violations":[]})j"},
  });
}

}  // namespace
}  // namespace KestravaBase
