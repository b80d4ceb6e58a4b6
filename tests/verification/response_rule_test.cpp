/*
 * Plays the response rule through scripted runs and checks what it reports. Each case gives
 * per-step trigger and response bits, a deadline and a hold, and expects a verdict string per
 * step, a final verdict and margin, and the JSON result. PlayTwice from rule_script produces the
 * Outcome compared here. The second test walks the steps by hand to show that an overdue trigger
 * fails the verdict before any response arrives.
 */
#include <gtest/gtest.h>

#include <string>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;

struct ResponseCase {
  const char* name;
  double deadline_s;
  double hold_s;
  // Per step (steps at 0, 1, 2, ... s), '1' for true.
  std::string trigger;
  std::string response;
  std::size_t steps;
  double end_s;
  // One character per step, '+' where the step passed and '-' where it failed.
  std::string verdicts;
  bool verdict_pass;
  double verdict_margin;
  // The expected result of Results, compared as parsed JSON, so key order and spacing do not
  // matter.
  const char* json;
};

// In the second case the deadline is 1 s and the answer comes at 4 s for the trigger at 0 s, so
// the margin is 1 - 4 = -3 and the violation runs from the missed deadline at 1 s to the answer at
// 4 s; the edge at 2 s arrives while a trigger is pending and is only counted as ignored.
const ResponseCase kResponseCases[] = {
    {"answer in the trigger's own update, hold NaN taken as none", 2, kNaN, "1000", "1000", 4, kNaN,
     "++++", true, 2,
     R"j({"explanation":"1 trigger(s) answered, slowest in 0 s (deadline 2 s)","kind":"response",
         "margins":{"time_s":2},"metrics":{"answered":1,"slowest_response_s":0,"triggers":1},
         "pass":true,"status":"pass","violations":[]})j"},
    {"second edge while pending is ignored; late answer", 1, 0, "1010000", "0000100", 7, kNaN,
     "++--+++", false, -3,
     R"j({"explanation":"response 4 s after the trigger at t=0 s (deadline 1 s); 1 of 1 trigger(s) failed",
         "kind":"response","margins":{"time_s":-3},
         "metrics":{"answered":1,"ignored_triggers":1,"slowest_response_s":4,"triggers":2},
         "pass":false,"status":"fail","violations":[[1,4]]})j"},
    {"a trigger held high is one edge and never answered", 1, 0, "1111", "0000", 4, kNaN, "++--",
     false, -2,
     R"j({"explanation":"no response within 1 s after the trigger at t=0 s; 1 of 1 trigger(s) failed",
         "kind":"response","margins":{"time_s":-2},
         "metrics":{"answered":0,"slowest_response_s":null,"triggers":1},
         "pass":false,"status":"fail","violations":[[1,3]]})j"},
    {"a hold that breaks fails its step", 2, 2, "10000", "01000", 5, kNaN, "++-++", false, -1,
     R"j({"explanation":"the response to the trigger at t=0 s held 1 s (hold 2 s); 1 of 1 trigger(s) failed",
         "kind":"response","margins":{"time_s":-1},
         "metrics":{"answered":1,"slowest_response_s":1,"triggers":1},
         "pass":false,"status":"fail","violations":[[2,3]]})j"},
    {"a completed hold counts its delay to the response's start", 2, 1, "1000", "0110", 4, kNaN,
     "++++", true, 1,
     R"j({"explanation":"1 trigger(s) answered, slowest in 1 s (deadline 2 s)","kind":"response",
         "margins":{"time_s":1},"metrics":{"answered":1,"slowest_response_s":1,"triggers":1},
         "pass":true,"status":"pass","violations":[]})j"},
    {"a trigger too close to the end is inconclusive", 5, 0, "0010", "0000", 4, kNaN, "++++", true,
     kNaN,
     R"j({"explanation":"0 trigger(s) answered, slowest in -inf s (deadline 5 s); the trigger at t=2 s came too close to the end of the run to judge",
         "kind":"response","margins":{},
         "metrics":{"answered":0,"inconclusive":1,"slowest_response_s":null,"triggers":1},
         "pass":true,"status":"pass","violations":[]})j"},
    {"a hold cut short by the end is judged by its late start", 1, 5, "1000", "0011", 4, kNaN,
     "++++", true, kNaN,
     R"j({"explanation":"response 2 s after the trigger at t=0 s (deadline 1 s); 1 of 1 trigger(s) failed; the hold after the trigger at t=0 s was cut short by the end of the run",
         "kind":"response","margins":{"time_s":-1},
         "metrics":{"answered":1,"slowest_response_s":2,"triggers":1},
         "pass":false,"status":"fail","violations":[[1,2]]})j"},
    {"a hold that reaches its length exactly at the end has no note", 2, 2, "100", "011", 3, 3,
     "+++", true, kNaN,
     R"j({"explanation":"1 trigger(s) answered, slowest in 1 s (deadline 2 s)","kind":"response",
         "margins":{"time_s":1},"metrics":{"answered":1,"slowest_response_s":1,"triggers":1},
         "pass":true,"status":"pass","violations":[]})j"},
    {"a response without a trigger does nothing", 1, 0, "0000", "1111", 4, kNaN, "++++", true, kNaN,
     R"j({"explanation":"never triggered","kind":"response","margins":{},
         "metrics":{"answered":0,"slowest_response_s":null,"triggers":0},
         "pass":true,"status":"pass","violations":[]})j"},
};

TEST(ResponseRuleTest, ScriptedRuns) {
  for (const ResponseCase& c : kResponseCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh registry, so no rule state carries over between cases.
    Verification registry;
    Verification::Rule* rule = registry.Response("r", c.deadline_s, c.hold_s);
    Script script;
    script.steps = c.steps;
    script.end_s = c.end_s;
    // Step i feeds the i-th character of each bit string to the rule.
    script.update = [&](std::size_t i) {
      rule->UpdateResponse(Bit(c.trigger, i), Bit(c.response, i));
    };
    const Outcome outcome = PlayTwice(registry, *rule, script);
    EXPECT_EQ(outcome.steps, c.verdicts);
    EXPECT_EQ(outcome.verdict_pass, c.verdict_pass);
    // SameNumber is used so that an expected NaN margin can match.
    EXPECT_PRED2(SameNumber, outcome.verdict_margin, c.verdict_margin);
    EXPECT_EQ(outcome.json, json::parse(c.json));
  }
}

TEST(ResponseRuleTest, OverdueTriggerShowsInTheVerdictBeforeTheEnd) {
  Verification registry;
  Verification::Rule* rule = registry.Response("r", 1, 0);
  // The run ends at 10 s, well after the last step, so the trigger is not judged too close to the
  // end.
  registry.BeginRun(10);
  for (int step = 0; step < 4; ++step) {
    registry.BeginStep(step);
    // The trigger comes at step 0 and the response at step 3.
    rule->UpdateResponse(step == 0, step == 3);
    registry.EndStep([](const std::string&, double&) { return false; });
    double margin = 0;
    const bool pass = rule->Verdict(margin);
    if (step < 2) {
      EXPECT_TRUE(pass) << step;
    } else if (step == 2) {
      EXPECT_FALSE(pass);
      EXPECT_EQ(margin, -1);  // 2 s old against a 1 s deadline
    } else {
      EXPECT_FALSE(pass);  // answered late: failed for good
      // Answered 3 s after the trigger against a 1 s deadline gives 1 - 3 = -2.
      EXPECT_EQ(margin, -2);
    }
  }
}

}  // namespace
}  // namespace KestravaBase
