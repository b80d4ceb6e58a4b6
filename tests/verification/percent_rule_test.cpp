/*
 * Plays percent rules on signal "x" with one-second steps and checks the per-step verdicts, the
 * final verdict and margin, and the JSON. The held percentage is on time over active time, with
 * each sample counting for the interval to the next. The last sample, absent samples and samples
 * with the gate closed add nothing. Excursions are the off stretches, and a step fails once the
 * rest of the run can no longer reach the required share. The margin is the held percentage minus
 * the required one.
 */
#include <gtest/gtest.h>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;

// Both the rule and its signal are named "x"; percent is the required share of active time.
Verification::Rule* Percent(Verification& registry, const char* gate, double percent) {
  return registry.Percent("x", "x", gate, percent);
}

// In the gated case, active intervals start at t=0 to 4 (5 s) and x is on at t=0, 3 and 4, giving
// 60 % and a margin of 10. In the tie case 3 s on out of 8 s is 37.5 %. 90 % of 8 s allows only
// 0.8 s off, so the first off second already fails at t=1. The excursions t=3–5 and t=6–8 both
// last 2 s, and the earlier one is reported.
TEST(PercentRuleTest, ScriptedRuns) {
  RunSignalCases({
      {"on all the time",
       [](Verification& r) { return Percent(r, "", 80); },
       1,
       {1, 1, 1, 1, 1},
       {},
       kNaN,
       "+++++",
       true,
       20,
       R"j({"explanation":"x held 100 % of 4 s (needs 80 %), 0 excursion(s)","kind":"percent",
            "margins":{"percent":20},
            "metrics":{"active_s":4,"excursions":0,"percent":100,"signal":"x"},
            "pass":true,"status":"pass","violations":[]})j"},
      // 80 % of a 10 s run allows 2 s off: an exact fit still passes, the
      // step that makes it 3 s fails, and so does every later one.
      {"certain to fail before the end",
       [](Verification& r) { return Percent(r, "", 80); },
       1,
       {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
       {},
       kNaN,
       "+++--------",
       false,
       -10,
       R"j({"explanation":"x held 70 % of 10 s (needs 80 %), 1 excursion(s); certain to fail from t=3 s; longest excursion t=0 s–3 s",
            "kind":"percent","margins":{"percent":-10},
            "metrics":{"active_s":10,"excursions":1,"failed_from_s":3,"percent":70,"signal":"x"},
            "pass":false,"status":"fail","violations":[[0,3]]})j"},
      {"a closed gate counts neither as active nor as on; a pass reports no violations",
       [](Verification& r) { return Percent(r, "g", 50); },
       1,
       {1, 0, 0, 1, 1, 0, 1},
       {1, 1, 1, 1, 1, 0, 0},
       kNaN,
       "+++++++",
       true,
       10,
       R"j({"explanation":"x held 60 % of 5 s (needs 50 %), 1 excursion(s); longest excursion t=1 s–3 s",
            "kind":"percent","margins":{"percent":10},
            "metrics":{"active_s":5,"excursions":1,"percent":60,"signal":"x"},
            "pass":true,"status":"pass","violations":[]})j"},
      {"the longest excursion, the earliest on ties",
       [](Verification& r) { return Percent(r, "", 90); },
       1,
       {0, 1, 1, 0, 0, 1, 0, 0, 1},
       {},
       kNaN,
       "+--------",
       false,
       -52.5,
       R"j({"explanation":"x held 37.5 % of 8 s (needs 90 %), 3 excursion(s); certain to fail from t=1 s; longest excursion t=3 s–5 s",
            "kind":"percent","margins":{"percent":-52.5},
            "metrics":{"active_s":8,"excursions":3,"failed_from_s":1,"percent":37.5,"signal":"x"},
            "pass":false,"status":"fail","violations":[[0,1],[3,5],[6,8]]})j"},
      {"steps without the signal are neither active nor on",
       [](Verification& r) { return Percent(r, "", 100); },
       1,
       {1, kAbsent, kAbsent, 1},
       {},
       kNaN,
       "++++",
       true,
       0,
       R"j({"explanation":"x held 100 % of 1 s (needs 100 %), 0 excursion(s)","kind":"percent",
            "margins":{"percent":0},
            "metrics":{"active_s":1,"excursions":0,"percent":100,"signal":"x"},
            "pass":true,"status":"pass","violations":[]})j"},
      {"never active: the excursion at the last step is dropped",
       [](Verification& r) { return Percent(r, "g", 50); },
       1,
       {5, 0},
       {0, 1},
       kNaN,
       "++",
       true,
       kNaN,
       R"j({"explanation":"x was never active","kind":"percent","margins":{},"metrics":{},
            "pass":true,"status":"pass","violations":[]})j"},
      {"never found",
       [](Verification& r) { return Percent(r, "", 50); },
       1,
       {kAbsent},
       {},
       kNaN,
       "+",
       true,
       kNaN,
       R"j({"explanation":"signal 'x' was never recorded","kind":"percent","margins":{},
            "metrics":{},"pass":false,"status":"error","violations":[]})j"},
  });
}

}  // namespace
}  // namespace KestravaBase
