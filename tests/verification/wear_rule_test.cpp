/*
 * Runs the wear rule through RunSignalCases, with steps a quarter hour apart on signal "x" and
 * gate "g". Each case is played twice on one registry, and the step verdicts, Verdict and record
 * are checked. The rule counts travel and reversals over active time and compares their hourly
 * rates with optional limits. Direction changes smaller than the dead band are not reversals. A
 * gate that goes off breaks the tracking.
 */
#include <gtest/gtest.h>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;

// The rule and its signal are both named "x", matching the signal key the cases fill. An empty
// gate leaves the rule active at every step where "x" is found.
Verification::Rule* Wear(Verification& registry, const char* gate, double max_reversals_per_h,
                         double max_travel_per_h, double dead_band) {
  return registry.Wear("x", "x", gate, max_reversals_per_h, max_travel_per_h, dead_band);
}

// Steps of a quarter hour: four intervals make one hour of active time.
constexpr double kQuarter = 900;

TEST(WearRuleTest, ScriptedRuns) {
  RunSignalCases({
      {"a come-back within the dead band is no reversal; without limits nothing fails",
       [](Verification& r) { return Wear(r, "", kNaN, kNaN, 0.5); },
       kQuarter,
       {0, 1, 0.625, 0.375, 1.375},
       {},
       kNaN,
       "+++++",
       true,
       kNaN,
       R"j({"explanation":"x: 2 reversals/h, travel 2.625/h over 3600 s","kind":"wear",
            "margins":{},
            "metrics":{"active_s":3600,"reversals":2,"reversals_per_h":2,"signal":"x",
                       "travel":2.625,"travel_per_h":2.625},
            "pass":true,"status":"pass","violations":[]})j"},
      {"both limits broken at the last step; dead band NaN taken as 0",
       [](Verification& r) { return Wear(r, "", 2, 3, kNaN); },
       kQuarter,
       {0, 1, 0, 1, 0},
       {},
       kNaN,
       "++++-",
       false,
       kNaN,
       R"j({"explanation":"x: 3 reversals/h (limit 2), travel 4/h (limit 3) over 3600 s; certain to fail from t=3600 s",
            "kind":"wear","margins":{"reversals_per_h":-1,"travel_per_h":-1},
            "metrics":{"active_s":3600,"reversals":3,"reversals_per_h":3,"signal":"x",
                       "travel":4,"travel_per_h":4},
            "pass":false,"status":"fail","violations":[[3600,3600]]})j"},
      // The gap at 1800 s leaves too little time for the travel already
      // made; across the gap neither travel nor a reversal is counted.
      {"a gap restarts the tracking and the projection fails early",
       [](Verification& r) { return Wear(r, "g", kNaN, 1, 0); },
       kQuarter,
       {0, 1, 7, 0, 1},
       {1, 1, 0, 1, 1},
       kNaN,
       "++---",
       false,
       kNaN,
       R"j({"explanation":"x: 0 reversals/h, travel 4/h (limit 1) over 1800 s; certain to fail from t=1800 s",
            "kind":"wear","margins":{"travel_per_h":-3},
            "metrics":{"active_s":1800,"reversals":0,"reversals_per_h":0,"signal":"x",
                       "travel":2,"travel_per_h":4},
            "pass":false,"status":"fail","violations":[[1800,3600]]})j"},
      {"found but never active",
       [](Verification& r) { return Wear(r, "g", 1, 1, 0); },
       1,
       {0, 5},
       {0, 0},
       kNaN,
       "++",
       true,
       kNaN,
       R"j({"explanation":"x was never active","kind":"wear","margins":{},"metrics":{},
            "pass":true,"status":"pass","violations":[]})j"},
      {"never found",
       [](Verification& r) { return Wear(r, "", 1, 1, 0); },
       1,
       {kAbsent},
       {},
       kNaN,
       "+",
       true,
       kNaN,
       R"j({"explanation":"signal 'x' was never recorded","kind":"wear","margins":{},
            "metrics":{},"pass":false,"status":"error","violations":[]})j"},
  });
}

}  // namespace
}  // namespace KestravaBase
