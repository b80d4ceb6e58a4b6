/*
 * Plays scripted runs through the settle rule. Each case gives a value and a target for every
 * step, UpdateSettle receives them from the script's update callback, and PlayTwice replays on the
 * same registry to show that a run starts from reset state. A target change opens an episode. The
 * episode settles once the value enters the band around the target and stays there for hold_s, and
 * it is judged against settle_s and against the overshoot past the target. The last two tests
 * check that the steady-state error is weighted by time, and that the episode named in the record
 * follows an overshoot limit redeclared after the run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;

struct SettleCase {
  const char* name;
  // These four go straight to Settle. A NaN max_overshoot sets no overshoot limit, so no "(limit
  // ...)" follows the overshoot in the explanation, and a NaN hold_s counts as 0.
  double band, settle_s, hold_s, max_overshoot;
  // Per step (steps at 0, 1, 2, ... s).
  std::vector<double> value;
  // A NaN target counts as no change. The first step's target is the starting point and is not a
  // change either.
  std::vector<double> target;
  std::string verdicts;
  bool verdict_pass;
  // The time margin is settle_s minus the settling time, taken before Results closes any open
  // episode. It is NaN when no episode was judged by then.
  double verdict_margin;
  const char* json;
};

// dt is 1 and end_s is NaN, so steps fall at t = 0, 1, 2, ... s and each run ends at the last
// step's time. Worked case "hold 0": the target becomes 10 at t=1, and at t=3 the value 9.75 is
// within 0.5 of it, so the settling time is 3 - 1 = 2 s and the margin is 3 - 2 = 1. In
// "overshoot", 12 - 10 = 2 is over the limit of 1, so the t=2 step fails and the overshoot margin
// is -1. The time margin is still 5 - 2 = 3, even though the verdict fails. In "never settles",
// Verdict sees an open episode and gives NaN, while the record closes it at t=3: 2 s against a
// limit of 1 gives time_s -1. In "two changes", the t=6 step fails because 2 s have passed since
// the change at t=4 against a limit of 1, and the value reaches the band at t=7, so the margin is
// 1 - 3 = -2.
const SettleCase kSettleCases[] = {
    {"a target that never changes (a NaN target is no change)",
     0.5,
     1,
     0,
     kNaN,
     {0, 1, 2},
     {5, kNaN, 5},
     "+++",
     true,
     kNaN,
     R"j({"explanation":"the target never changed","kind":"settle","margins":{},
          "metrics":{"changes":0},"pass":true,"status":"pass","violations":[]})j"},
    {"a change just before the end is inconclusive",
     0.1,
     5,
     0,
     kNaN,
     {0, 0, 0},
     {0, 0, 1},
     "+++",
     true,
     kNaN,
     R"j({"explanation":"the target change(s) came too close to the end of the run to judge",
          "kind":"settle","margins":{},"metrics":{"changes":1},"pass":true,"status":"pass",
          "violations":[]})j"},
    {"hold 0 settles at the first sample in band, hold NaN taken as 0",
     0.5,
     3,
     kNaN,
     kNaN,
     {0, 0, 5, 9.75, 10},
     {0, 10, 10, 10, 10},
     "+++++",
     true,
     1,
     R"j({"explanation":"slowest change at t=1 s: settled in 2 s (limit 3 s), overshoot 0, steady-state error -0.25",
          "kind":"settle","margins":{"time_s":1},
          "metrics":{"changes":1,"overshoot":0,"settling_time_s":2,"steady_state_error":-0.25,"undershoot":0},
          "pass":true,"status":"pass","violations":[]})j"},
    {"a change closed unsettled within the limit is inconclusive",
     0.1,
     5,
     0,
     kNaN,
     {0, 0, 0, 2},
     {0, 1, 2, 2},
     "++++",
     true,
     4,
     R"j({"explanation":"slowest change at t=2 s: settled in 1 s (limit 5 s), overshoot 0, steady-state error 0",
          "kind":"settle","margins":{"time_s":4},
          "metrics":{"changes":2,"inconclusive":1,"overshoot":0,"settling_time_s":1,"steady_state_error":0,"undershoot":0},
          "pass":true,"status":"pass","violations":[]})j"},
    {"two changes, the second settling late",
     0.5,
     1,
     0,
     kNaN,
     {0, 4.75, 5, 5, 5, 3, 3, 0},
     {0, 5, 5, 5, 0, 0, 0, 0},
     "++++++-+",
     false,
     -2,
     R"j({"explanation":"change at t=4 s: settled in 3 s (limit 1 s), overshoot 0, steady-state error 0; 2 changes",
          "kind":"settle","margins":{"time_s":-2},
          "metrics":{"changes":2,"overshoot":0,"settling_time_s":3,"steady_state_error":-0.25,"undershoot":0},
          "pass":false,"status":"fail","violations":[[4,7]]})j"},
    {"an overshoot past the limit fails its step and the episode",
     0.5,
     5,
     1,
     1,
     {0, 8, 12, 9.75, 10, 10},
     {0, 10, 10, 10, 10, 10},
     "++-+++",
     false,
     3,
     R"j({"explanation":"change at t=1 s: settled in 2 s (limit 5 s), overshoot 2 (limit 1), steady-state error -0.25",
          "kind":"settle","margins":{"overshoot":-1,"time_s":3},
          "metrics":{"changes":1,"overshoot":2,"settling_time_s":2,"steady_state_error":-0.25,"undershoot":0.25},
          "pass":false,"status":"fail","violations":[[1,3]]})j"},
    {"past the limit, a stay that began late fails its steps",
     0.5,
     1,
     2,
     kNaN,
     {0, 0, 0, 1, 1, 1},
     {0, 1, 1, 1, 1, 1},
     "+++--+",
     false,
     -1,
     R"j({"explanation":"change at t=1 s: settled in 2 s (limit 1 s), overshoot 0, steady-state error 0",
          "kind":"settle","margins":{"time_s":-1},
          "metrics":{"changes":1,"overshoot":0,"settling_time_s":2,"steady_state_error":0,"undershoot":0},
          "pass":false,"status":"fail","violations":[[1,3]]})j"},
    {"past the limit, a stay that began in time passes",
     0.5,
     2,
     3,
     kNaN,
     {0, 0, 1, 1, 1, 1},
     {0, 1, 1, 1, 1, 1},
     "++++++",
     true,
     1,
     R"j({"explanation":"slowest change at t=1 s: settled in 1 s (limit 2 s), overshoot 0, steady-state error 0",
          "kind":"settle","margins":{"time_s":1},
          "metrics":{"changes":1,"overshoot":0,"settling_time_s":1,"steady_state_error":0,"undershoot":0},
          "pass":true,"status":"pass","violations":[]})j"},
    {"a NaN value ends a stay; the next change and the end cut stays short",
     0.5,
     2,
     3,
     kNaN,
     {0, 1, kNaN, 1, 1, 1.25, 2},
     {0, 1, 1, 1, 1, 2, 2},
     "+++++++",
     true,
     0,
     R"j({"explanation":"slowest change at t=1 s: settled in 2 s (limit 2 s), overshoot 0, steady-state error 0; the stay was cut short by the next change; 2 changes",
          "kind":"settle","margins":{"time_s":0},
          "metrics":{"changes":2,"overshoot":0,"settling_time_s":2,"steady_state_error":0,"undershoot":0},
          "pass":true,"status":"pass","violations":[]})j"},
    {"a value that never settles fails from the change to the end",
     0.1,
     1,
     0,
     kNaN,
     {0, 0, 0, 0},
     {0, 1, 1, 1},
     "+++-",
     false,
     kNaN,
     R"j({"explanation":"change at t=1 s: not settled within 2 s (limit 1 s), overshoot 0",
          "kind":"settle","margins":{"time_s":-1},
          "metrics":{"changes":1,"overshoot":0,"settling_time_s":null,"steady_state_error":0,"undershoot":0},
          "pass":false,"status":"fail","violations":[[1,3]]})j"},
};

// The margin is compared with SameNumber so that NaN matches NaN.
TEST(SettleRuleTest, ScriptedRuns) {
  for (const SettleCase& c : kSettleCases) {
    SCOPED_TRACE(c.name);
    Verification registry;
    // Settle returns the registered rule. The script's update must reach that rule, because the
    // registry's step verdict is the rule's own.
    Verification::Rule* rule = registry.Settle("s", c.band, c.settle_s, c.hold_s, c.max_overshoot);
    Script script;
    script.steps = c.value.size();
    // The callback runs between BeginStep and EndStep on every step. It captures c and rule by
    // reference, so both must outlive PlayTwice.
    script.update = [&](std::size_t i) { rule->UpdateSettle(c.value[i], c.target[i]); };
    const Outcome outcome = PlayTwice(registry, *rule, script);
    EXPECT_EQ(outcome.steps, c.verdicts);
    EXPECT_EQ(outcome.verdict_pass, c.verdict_pass);
    EXPECT_PRED2(SameNumber, outcome.verdict_margin, c.verdict_margin);
    EXPECT_EQ(outcome.json, json::parse(c.json));
  }
}

// The settling time is 0 because the value is already in band at t=1, the change itself, and the
// stay from t=1 to t=3 completes the hold of 2 s.
TEST(SettleRuleTest, TheSteadyStateErrorHoldsEachErrorOverItsInterval) {
  // Band 1, hold 2: in band from t=1 with errors 0.5, -0.25, then settled at
  // t=3; the mean is (0.5·1 + -0.25·1) / 2.
  Verification registry;
  Verification::Rule* rule = registry.Settle("s", 1, 5, 2, kNaN);
  const std::vector<double> value = {0, 10.5, 9.75, 10};
  Script script;
  script.steps = value.size();
  // Step 0 sets the target to 0 as the starting point. Step 1 changes it to 10, opening the only
  // episode.
  script.update = [&](std::size_t i) { rule->UpdateSettle(value[i], i == 0 ? 0 : 10); };
  const Outcome outcome = Play(registry, *rule, script);
  EXPECT_EQ(outcome.json["metrics"]["steady_state_error"], 0.125);
  EXPECT_EQ(outcome.json["metrics"]["settling_time_s"], 0);
}

// Overshoots are 11 - 10 = 1 at t=2, 3 below the new target 0 at t=5, and 12 - 10 = 2 at t=8. With
// a limit of 2.5 or 1.5, only the t=4 change breaks it; with 0.5, the first failing change is the
// one at t=1.
TEST(SettleRuleTest, TheFirstFailingEpisodeFollowsTheOvershootLimitInForce) {
  // Three changes, each settled in 2 s, overshooting by 1, 3 and 2; the
  // limit is redeclared after the run, before the record is built.
  Verification registry;
  Verification::Rule* rule = registry.Settle("s", 0.5, 5, 0, kNaN);
  const std::vector<double> value = {0, 0, 11, 10, 10, -3, 0, 0, 12, 10};
  const std::vector<double> target = {0, 10, 10, 10, 0, 0, 0, 10, 10, 10};
  // The run is driven by hand instead of through Play, so that Results can be called again after
  // each redeclaration without replaying the run. The end time 9 is the last step's time.
  registry.BeginRun(9);
  for (std::size_t i = 0; i < value.size(); ++i) {
    registry.BeginStep(static_cast<double>(i));
    rule->UpdateSettle(value[i], target[i]);
    // The settle rule gets its inputs from UpdateSettle, so the lookup finds nothing.
    registry.EndStep([](const std::string&, double&) { return false; });
  }
  const struct {
    double limit;
    bool pass;
    const char* explanation;
  } cases[] = {
      {kNaN, true, "slowest change at t=1 s: settled in 2 s (limit 5 s), overshoot 1, "},
      {3, true, "slowest change at t=1 s: settled in 2 s (limit 5 s), overshoot 1 (limit 3), "},
      {2.5, false, "change at t=4 s: settled in 2 s (limit 5 s), overshoot 3 (limit 2.5), "},
      {1.5, false, "change at t=4 s: settled in 2 s (limit 5 s), overshoot 3 (limit 1.5), "},
      {0.5, false, "change at t=1 s: settled in 2 s (limit 5 s), overshoot 1 (limit 0.5), "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // Declaring "s" again changes the limits of the rule that `rule` already points to, as Verdict
    // on that pointer shows.
    registry.Settle("s", 0.5, 5, 0, c.limit);
    double margin = 0;
    EXPECT_EQ(rule->Verdict(margin), c.pass);
    // The time margin stays 5 - 2 = 3 whatever the overshoot limit, since each change settled in 2
    // s.
    EXPECT_EQ(margin, 3);
    const nlohmann::json record = registry.Results(9).front().ToJson();
    EXPECT_EQ(record["pass"], c.pass);
    const std::string explanation = record["explanation"];
    EXPECT_EQ(explanation.substr(0, std::string(c.explanation).size()), c.explanation);
    // "; 3 changes" is 11 characters long, so this compares the tail of the explanation.
    EXPECT_EQ(explanation.substr(explanation.size() - 11), "; 3 changes");
    EXPECT_EQ(record["metrics"]["overshoot"], 3);
  }
}

}  // namespace
}  // namespace KestravaBase
