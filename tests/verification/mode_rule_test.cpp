/*
 * Plays mode rules through scripted runs, one reported mode per one-second step, and compares the
 * per-step verdicts, the final verdict and margin, and the JSON result. Each case declares allowed
 * transitions and dwell limits on a fresh rule. PlayTwice then replays the script, so the
 * declarations must survive a run while the run state is reset. The cases cover illegal
 * transitions, NaN wildcards, minimum and maximum dwell, and how many messages the explanation
 * keeps; a separate test declares limits in the middle of a run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;
using Rule = Verification::Rule;

// One scripted run: a label, the declarations (null when there are none), the reported modes and
// the expected outcome.
struct ModeCase {
  const char* name;
  // Allowed transitions and dwell limits.
  std::function<void(Rule&)> declare;
  // The mode reported per step (steps at 0, 1, 2, ... s).
  std::vector<double> modes;
  // One character per step, '+' for a passing step and '-' for a failing one; verdict_margin is
  // NaN where no final margin is expected.
  std::string verdicts;
  bool verdict_pass;
  double verdict_margin;
  const char* json;
};

// NaN at both ends allows every change, as the third case shows.
void AllowAll(Rule& rule) { rule.AllowTransition(kNaN, kNaN); }

// When a maximum is overrun at the end, only the JSON gets a margin (3 s against 2 s gives −1),
// and the final verdict margin stays NaN. With seven illegal changes the explanation lists five
// and counts the rest, but the violations keep all seven. An illegal leave from mode 2 after 1 s
// still misses its 3 s minimum, giving 1 − 3 = −2.
const ModeCase kModeCases[] = {
    {"without allowed transitions the first change is illegal",
     nullptr,
     {1, 1, 2, 2},
     "++-+",
     false,
     kNaN,
     R"j({"explanation":"illegal transition 1 → 2 at t=2 s","kind":"mode","margins":{},
          "metrics":{"illegal_transitions":1,"transitions":1},"pass":false,"status":"fail",
          "violations":[[2,2]]})j"},
    {"NaN as from allows entering a mode from any; NaN updates are ignored",
     [](Rule& r) { r.AllowTransition(kNaN, 3); },
     {1, kNaN, 3, 2},
     "+++-",
     false,
     kNaN,
     R"j({"explanation":"illegal transition 3 → 2 at t=3 s","kind":"mode","margins":{},
          "metrics":{"illegal_transitions":1,"transitions":2},"pass":false,"status":"fail",
          "violations":[[3,3]]})j"},
    {"NaN to NaN allows every change; a pair declared twice is harmless",
     [](Rule& r) {
       // Declaring the NaN pair twice, and then a pair it already covers, changes nothing.
       AllowAll(r);
       AllowAll(r);
       r.AllowTransition(1, 2);
     },
     {1, 2, 3, 1},
     "++++",
     true,
     kNaN,
     R"j({"explanation":"3 transition(s), all allowed","kind":"mode","margins":{},
          "metrics":{"illegal_transitions":0,"transitions":3},"pass":true,"status":"pass",
          "violations":[]})j"},
    {"the minimum dwell is not tested for the run's first mode, but later",
     [](Rule& r) {
       // Mode 1 is left at t=1 after 1 s, but as the run's first mode it escapes its 2 s minimum.
       // Mode 2 is left at t=2 after 1 s, giving margin 1 − 2 = −1.
       AllowAll(r);
       r.SetDwell(1, 2, kNaN);
       r.SetDwell(2, 2, kNaN);
     },
     {1, 2, 1, 1, 1},
     "++-++",
     false,
     -1,
     R"j({"explanation":"left mode 2 after 1 s at t=2 s (min dwell 2 s)","kind":"mode",
          "margins":{"time_s":-1},"metrics":{"illegal_transitions":0,"transitions":2},
          "pass":false,"status":"fail","violations":[[1,2]]})j"},
    {"a stay past its maximum fails each step and is recorded when left",
     [](Rule& r) {
       // Mode 1 is held from t=0. The steps at t=3 and t=4 exceed the 2 s maximum, while t=2, at
       // exactly 2 s, passes. Leaving at t=5 after 5 s records the violation from t=2 to t=5 with
       // margin 2 − 5 = −3.
       AllowAll(r);
       r.SetDwell(1, kNaN, 9);
       r.SetDwell(1, kNaN, 2);  // replaces the earlier limits
     },
     {1, 1, 1, 1, 1, 2, 2},
     "+++--++",
     false,
     -3,
     R"j({"explanation":"stayed in mode 1 for 5 s from t=0 s (max dwell 2 s)","kind":"mode",
          "margins":{"time_s":-3},"metrics":{"illegal_transitions":0,"transitions":1},
          "pass":false,"status":"fail","violations":[[2,5]]})j"},
    {"a stay past its maximum at the end is recorded by the result",
     [](Rule& r) { r.SetDwell(1, kNaN, 2); },
     {1, 1, 1, 1},
     "+++-",
     false,
     kNaN,
     R"j({"explanation":"stayed in mode 1 for 3 s from t=0 s (max dwell 2 s)","kind":"mode",
          "margins":{"time_s":-1},"metrics":{"illegal_transitions":0,"transitions":0},
          "pass":false,"status":"fail","violations":[[2,3]]})j"},
    {"seven violations keep five messages",
     nullptr,
     {1, 2, 1, 2, 1, 2, 1, 2},
     "+-------",
     false,
     kNaN,
     R"j({"explanation":"illegal transition 1 → 2 at t=1 s; illegal transition 2 → 1 at t=2 s; illegal transition 1 → 2 at t=3 s; illegal transition 2 → 1 at t=4 s; illegal transition 1 → 2 at t=5 s; 2 more",
          "kind":"mode","margins":{},"metrics":{"illegal_transitions":7,"transitions":7},
          "pass":false,"status":"fail",
          "violations":[[1,1],[2,2],[3,3],[4,4],[5,5],[6,6],[7,7]]})j"},
    {"an illegal change still checks the dwell of the mode left",
     [](Rule& r) { r.SetDwell(2, 3, kNaN); },
     {1, 2, 1},
     "+--",
     false,
     -2,
     R"j({"explanation":"illegal transition 1 → 2 at t=1 s; illegal transition 2 → 1 at t=2 s; left mode 2 after 1 s at t=2 s (min dwell 3 s)",
          "kind":"mode","margins":{"time_s":-2},"metrics":{"illegal_transitions":2,"transitions":2},
          "pass":false,"status":"fail","violations":[[1,1],[2,2],[1,2]]})j"},
    {"no change passes, with the final stay's dwell margin",
     [](Rule& r) { r.SetDwell(1, 1, 5); },
     {1, 1, 1},
     "+++",
     true,
     kNaN,
     R"j({"explanation":"0 transition(s), all allowed; lowest dwell margin 3 s","kind":"mode",
          "margins":{"time_s":3},"metrics":{"illegal_transitions":0,"transitions":0},
          "pass":true,"status":"pass","violations":[]})j"},
};

TEST(ModeRuleTest, ScriptedRuns) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.name);
    Verification registry;
    Rule* rule = registry.Mode("m");
    // Cases without declarations carry a null function, hence the check.
    if (c.declare) c.declare(*rule);
    Script script;
    script.steps = c.modes.size();
    script.update = [&](std::size_t i) { rule->UpdateMode(c.modes[i]); };
    // The declarations survive the first run; the run state does not.
    const Outcome outcome = PlayTwice(registry, *rule, script);
    EXPECT_EQ(outcome.steps, c.verdicts);
    EXPECT_EQ(outcome.verdict_pass, c.verdict_pass);
    // SameNumber lets an expected NaN margin match a NaN result.
    EXPECT_PRED2(SameNumber, outcome.verdict_margin, c.verdict_margin);
    // The JSON is compared after parsing, so key order and spacing in the literal do not matter.
    EXPECT_EQ(outcome.json, json::parse(c.json));
  }
}

// The limits of a mode are declared while it is held (its maximum fails the
// next steps and both limits judge its leaving) and while another is held
// (they apply once it is entered). One run: a second would start with them.
TEST(ModeRuleTest, DwellLimitsDeclaredDuringARunApplyFromThen) {
  Verification registry;
  Rule* rule = registry.Mode("m");
  AllowAll(*rule);
  const std::vector<double> modes = {2, 1, 1, 1, 2, 2};
  Script script;
  script.steps = modes.size();
  script.update = [&](std::size_t i) {
    // Mode 1 was entered at t=1, so at t=3 it has been held 2 s, over the 1.5 s maximum. Leaving
    // it at t=4 after 3 s misses the 5 s minimum by 2.
    if (i == 2) rule->SetDwell(1, 5, 1.5);
    // Mode 2 was the run's first mode at t=0. Its 0.5 s maximum applies only when it is entered
    // again at t=4, and it fails at t=5.
    if (i == 3) rule->SetDwell(2, kNaN, 0.5);
    rule->UpdateMode(modes[i]);
  };
  const Outcome outcome = Play(registry, *rule, script);
  EXPECT_EQ(outcome.steps, "+++---");
  EXPECT_FALSE(outcome.verdict_pass);
  // −2 is the lowest of the min-dwell margin −2 and the max-dwell margins 1.5 − 3 = −1.5 and 0.5 −
  // 1 = −0.5.
  EXPECT_EQ(outcome.verdict_margin, -2);
  EXPECT_EQ(
      outcome.json,
      json::parse(
          R"j({"explanation":"left mode 1 after 3 s at t=4 s (min dwell 5 s); stayed in mode 1 for 3 s from t=1 s (max dwell 1.5 s); stayed in mode 2 for 1 s from t=4 s (max dwell 0.5 s)",
      "kind":"mode","margins":{"time_s":-2},"metrics":{"illegal_transitions":0,"transitions":2},
      "pass":false,"status":"fail","violations":[[1,4],[2.5,4],[4.5,5]]})j"));
}

TEST(ModeRuleTest, DeclarationsNeedNoStepAndADwellNeedsAMode) {
  Verification registry;
  Rule* rule = registry.Mode("m");
  // Declaring the same name again returns the same rule.
  EXPECT_EQ(registry.Mode("m"), rule);
  rule->AllowTransition(1, 2);  // outside any step
  rule->SetDwell(1, 0, 1);
  // NaN is a wildcard in AllowTransition, but a dwell limit needs a real mode.
  EXPECT_EQ(Refusal([&] { rule->SetDwell(kNaN, 0, 1); }),
            "verification rule 'm': a dwell time needs a mode");
}

}  // namespace
}  // namespace KestravaBase
