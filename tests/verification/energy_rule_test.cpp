/*
 * Runs scripted energy rules on signal "x" over one-second steps and checks the per-step verdicts,
 * the final verdict and margin, and the JSON result. The cases show energy as the sum of each
 * counted sample's value times the step to the next sample. In the first case that is 2·1 + 4·1 +
 * 3·1 = 9: the absent sample and the last sample add no interval, so active_s is 3 and the margin
 * is 10 − 9 = 1.
 */
#include <gtest/gtest.h>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;

// Names both the rule and its signal "x"; an empty gate string leaves the rule without a gate.
Verification::Rule* Energy(Verification& registry, const char* gate, double factor, double budget) {
  return registry.Energy("x", "x", gate, factor, budget);
}

// In the second case, 4 > 3 fails the step at t=1, and then two −2 samples bring the energy to 2
// and 0, so the margin is 3 − 0 = 3. In the gated case, factor 2 over the two open-gate intervals
// gives 4, already over budget 1 at t=1, so the margin is −3. A never-recorded signal gives status
// "error" in the JSON while the final verdict still passes.
TEST(EnergyRuleTest, ScriptedRuns) {
  RunSignalCases({
      {"each value is held until the next sample; factor NaN counts as 1",
       [](Verification& r) { return Energy(r, "", kNaN, 10); },
       1,
       {2, 4, kAbsent, 3, 3},
       {},
       kNaN,
       "+++++",
       true,
       1,
       R"j({"explanation":"energy of x: 9 (budget 10)","kind":"energy","margins":{"energy":1},
            "metrics":{"active_s":3,"energy":9,"signal":"x"},"pass":true,"status":"pass",
            "violations":[]})j"},
      {"negative values bring the energy back under the budget",
       [](Verification& r) { return Energy(r, "", 1, 3); },
       1,
       {4, -2, -2, 0},
       {},
       kNaN,
       "+-++",
       true,
       3,
       R"j({"explanation":"energy of x: 0 (budget 3)","kind":"energy","margins":{"energy":3},
            "metrics":{"active_s":3,"energy":0,"signal":"x"},"pass":true,"status":"pass",
            "violations":[[1,3]]})j"},
      {"exceeded until the end, with a factor and a gate",
       [](Verification& r) { return Energy(r, "g", 2, 1); },
       1,
       {1, 1, 1, 1},
       {1, 1, 0, 1},
       kNaN,
       "+---",
       false,
       -3,
       R"j({"explanation":"energy of x: 4 (budget 1), exceeded from t=1 s","kind":"energy",
            "margins":{"energy":-3},"metrics":{"active_s":2,"energy":4,"signal":"x"},
            "pass":false,"status":"fail","violations":[[1,3]]})j"},
      {"found but never active",
       [](Verification& r) { return Energy(r, "g", 1, 1); },
       1,
       {5, 5},
       {0, 0},
       kNaN,
       "++",
       true,
       1,
       R"j({"explanation":"energy of x: 0 (budget 1)","kind":"energy","margins":{"energy":1},
            "metrics":{"active_s":0,"energy":0,"signal":"x"},"pass":true,"status":"pass",
            "violations":[]})j"},
      {"never found",
       [](Verification& r) { return Energy(r, "", 1, 1); },
       1,
       {kAbsent},
       {},
       kNaN,
       "+",
       true,
       1,
       R"j({"explanation":"signal 'x' was never recorded","kind":"energy","margins":{},
            "metrics":{},"pass":false,"status":"error","violations":[]})j"},
  });
}

}  // namespace
}  // namespace KestravaBase
