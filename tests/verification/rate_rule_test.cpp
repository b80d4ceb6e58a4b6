/*
 * Plays rate rules on signal "x" and checks the per-step verdicts, the final verdict and margin,
 * and the JSON. A rate needs two consecutive present samples at different times with the gate
 * open. A gap, a closed gate or a zero time step gives no rate and starts afresh. Over-limit steps
 * form violation stretches, and the margin is the limit minus the largest rate.
 */
#include <gtest/gtest.h>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;

// The limit is in units of x per second; an empty gate leaves the rule without a gate.
Verification::Rule* Rate(Verification& registry, const char* gate, double limit) {
  return registry.Rate("x", "x", gate, limit);
}

TEST(RateRuleTest, ScriptedRuns) {
  // With 0.5 s steps, the second case's changes of 1 give 2/s at t=0.5 and t=1, 0 at t=1.5 and
  // t=2, and 2/s again at t=2.5. That yields "+--++-", the stretches [0.5, 1.5] and [2.5, 2.5],
  // and a margin of 1 − 2 = −1. In the gated case the jump 6 → 20 right after the closed gate
  // counts for nothing, and the final 1/s equals the limit and passes.
  RunSignalCases({
      {"the first sample and the first after a gap give no rate",
       [](Verification& r) { return Rate(r, "", 2); },
       1,
       {0, 1, kAbsent, 5, 6},
       {},
       kNaN,
       "+++++",
       true,
       1,
       R"j({"explanation":"x changes at most 1/s, at t=1 s (limit 2/s)","kind":"rate",
            "margins":{"rate":1},"metrics":{"max_rate":1,"signal":"x"},"pass":true,
            "status":"pass","violations":[]})j"},
      {"over-limit stretches, the last one still open at the end",
       [](Verification& r) { return Rate(r, "", 1); },
       0.5,
       {0, 1, 2, 2, 2, 3},
       {},
       kNaN,
       "+--++-",
       false,
       -1,
       R"j({"explanation":"x changes at most 2/s, at t=0.5 s (limit 1/s); over the limit 2 time(s)",
            "kind":"rate","margins":{"rate":-1},"metrics":{"max_rate":2,"signal":"x"},
            "pass":false,"status":"fail","violations":[[0.5,1.5],[2.5,2.5]]})j"},
      {"a closed gate ends the stretch and the rate",
       [](Verification& r) { return Rate(r, "g", 1); },
       1,
       {0, 5, 6, 20, 21},
       {1, 1, 0, 1, 1},
       kNaN,
       "+-+++",
       false,
       -4,
       R"j({"explanation":"x changes at most 5/s, at t=1 s (limit 1/s); over the limit 1 time(s)",
            "kind":"rate","margins":{"rate":-4},"metrics":{"max_rate":5,"signal":"x"},
            "pass":false,"status":"fail","violations":[[1,2]]})j"},
      {"two samples at the same time give no rate",
       [](Verification& r) { return Rate(r, "", 0); },
       0,
       {0, 5, 9},
       {},
       kNaN,
       "+++",
       true,
       kNaN,
       R"j({"explanation":"x was never active","kind":"rate","margins":{},"metrics":{},
            "pass":true,"status":"pass","violations":[]})j"},
      {"found but never active",
       [](Verification& r) { return Rate(r, "g", 1); },
       1,
       {0, 9, 0},
       {0, kNaN, kAbsent},
       kNaN,
       "+++",
       true,
       kNaN,
       R"j({"explanation":"x was never active","kind":"rate","margins":{},"metrics":{},
            "pass":true,"status":"pass","violations":[]})j"},
      {"never found",
       [](Verification& r) { return Rate(r, "", 1); },
       1,
       {kAbsent, kAbsent},
       {},
       kNaN,
       "++",
       true,
       kNaN,
       R"j({"explanation":"signal 'x' was never recorded","kind":"rate","margins":{},"metrics":{},
            "pass":false,"status":"error","violations":[]})j"},
  });
}

}  // namespace
}  // namespace KestravaBase
