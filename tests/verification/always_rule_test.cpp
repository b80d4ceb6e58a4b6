/*
 * Tests the "always" rule of the Verification registry. Each table case feeds per-step ok/fail
 * updates with optional margins at 100 ms steps and records EndStep's answer as '+' or '-'. It
 * then compares the final RuleResult's pass flag, explanation, JSON metrics, violation intervals
 * and margin against the case. Two further tests check the running Verdict during a run, that a
 * new BeginRun starts clean, and that infinite margins are dropped. Calls go in the order
 * BeginRun, then BeginStep/UpdateAlways/EndStep for each step, then Results or Verdict.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rule_script.h"
#include "verification/rule_result.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using rule_script::kNaN;

// What the model reports in one step.
struct Update {
  // kNone means the rule gets no UpdateAlways call in that step, so the step is not checked; the
  // "never updated" case shows such steps still pass.
  enum Kind { kNone, kOk, kFail } kind;
  double margin;
};
// The NaN margin of None is never passed on, because RunCase skips the update for kNone.
const Update None{Update::kNone, kNaN};
// A NaN margin, the default here, stands for an update with no margin; such updates leave the
// result's margins empty when no other margin is given.
Update Ok(double margin = kNaN) { return {Update::kOk, margin}; }
Update Fail(double margin = kNaN) { return {Update::kFail, margin}; }

struct Case {
  const char* name;
  // The cases show that NaN and negative values are stored as 0, and that a failing stretch
  // shorter than this is ignored.
  double debounce_s;
  std::vector<Update> steps;  // at t = 0, 0.1, 0.2, ... s
  // One character per step, in step order.
  std::string step_verdicts;  // '+' passed, '-' failed
  bool pass;
  std::string explanation;
  // Float entries are compared within 1e-12, while every other entry must match exactly and be a
  // JSON integer.
  json metrics;
  // Each interval runs from the first failing step's time to the time of the step that closed it,
  // or to the run end if it was still open.
  std::vector<Interval> violations;
  double margin;  // margins["value"]; NaN: none
};

// Runs the case through the registry as the run loop does, with 100 ms steps
// and the run ending at the last step.
struct AlwaysOutcome {
  std::string step_verdicts;
  RuleResult result;
};
AlwaysOutcome RunCase(const Case& c) {
  Verification registry;
  Verification::Rule* rule = registry.Always("a", c.debounce_s);
  // Times are built from integer milliseconds and then divided, so step i is exactly i*0.1 as a
  // literal would be; with 4 steps the end is 3*100/1000 = 0.3 s.
  const double end_s = static_cast<double>((c.steps.size() - 1) * 100) / 1000.0;
  registry.BeginRun(end_s);
  std::string verdicts;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    registry.BeginStep(static_cast<double>(i * 100) / 1000.0);
    const Update& u = c.steps[i];
    // The ok flag comes from the kind; a kFail update passes false together with its margin.
    if (u.kind != Update::kNone) rule->UpdateAlways(u.kind == Update::kOk, u.margin);
    // The callback handed to EndStep always returns false in these tests.
    verdicts += registry.EndStep([](const std::string&, double&) { return false; }) ? '+' : '-';
  }
  // front() is rule "a", the only rule registered.
  return {verdicts, registry.Results(end_s).front()};
}

const std::vector<Case>& Cases() {
  // Worked case: with debounce 1 s and failures from t=0, steps t=0 to 0.9 still read '+'. At
  // t=1.0 1 s has passed, so t=1.0 and 1.1 read '-', and the ok step at 1.2 closes the interval 0
  // to 1.2 s. In the two-violation case, violated_s is the double sum 0.1 + 0.2.
  static const std::vector<Case> cases = {
      {"never updated", 0, {None, None}, "++", true, "never checked", json::object(), {}, kNaN},
      {"held with margins",
       0,
       {Ok(1), Ok(0.25), Ok(kNaN), Ok(3)},
       "++++",
       true,
       "held at 4 checked step(s); lowest margin 0.25 at t=0.1 s",
       {{"checked_steps", 4}, {"violations", 0}, {"violated_s", 0.0}},
       {},
       0.25},
      {"debounce 0: one failing update, closed by the next ok update",
       0,
       {Ok(1), Fail(-0.5), Ok(0.5)},
       "+-+",
       false,
       "violated 1 time(s), 0.1 s in total, first t=0.1 s\u20130.2 s; worst margin -0.5 at t=0.1 s",
       {{"checked_steps", 3}, {"violations", 1}, {"violated_s", 0.1}},
       {{0.1, 0.2}},
       -0.5},
      {"debounce 0: a step without update closes the stretch",
       0,
       {Fail(-1), None, Ok()},
       "-++",
       false,
       "violated 1 time(s), 0.1 s in total, first t=0 s\u20130.1 s; worst margin -1 at t=0 s",
       {{"checked_steps", 2}, {"violations", 1}, {"violated_s", 0.1}},
       {{0.0, 0.1}},
       -1},
      {"debounce 0: failing at the last step, closed at the same time",
       0,
       {Ok(), Fail()},
       "+-",
       false,
       "violated 1 time(s), 0 s in total, first t=0.1 s",
       {{"checked_steps", 2}, {"violations", 1}, {"violated_s", 0.0}},
       {{0.1, 0.1}},
       kNaN},
      {"debounce 1 s: a short stretch is ignored and pulls the margin to 0",
       1,
       {Ok(2), Fail(-3), Fail(), Fail(), Fail(), Ok(2)},
       "++++++",
       true,
       "held at 6 checked step(s); lowest margin 0 at t=0.1 s",
       {{"checked_steps", 6},
        {"violations", 0},
        {"violated_s", 0.0},
        {"ignored_shorter_than_debounce", 1}},
       {},
       0},
      {"debounce 1 s: a long stretch fails from the step at which 1 s has passed",
       1,
       {Fail(-1), Fail(), Fail(), Fail(), Fail(), Fail(), Fail(), Fail(), Fail(), Fail(), Fail(-2),
        Fail(), Ok(5)},
       "++++++++++--+",
       false,
       "violated 1 time(s), 1.2 s in total, first t=0 s\u20131.2 s; worst margin -2 at t=1 s",
       {{"checked_steps", 13},
        {"violations", 1},
        {"violated_s", 1.2},
        {"ignored_shorter_than_debounce", 0}},
       {{0.0, 1.2}},
       -2},
      {"debounce 0.3 s: a stretch open at the end is counted when long enough",
       0.3,
       {Ok(), Fail(), Fail(), Fail(), Fail()},
       "++++-",
       false,
       "violated 1 time(s), 0.3 s in total, first t=0.1 s\u20130.4 s",
       {{"checked_steps", 5},
        {"violations", 1},
        {"violated_s", 0.3},
        {"ignored_shorter_than_debounce", 0}},
       {{0.1, 0.4}},
       kNaN},
      {"debounce 0.5 s: a stretch open at the end is ignored when short",
       0.5,
       {Ok(), Ok(), Fail(), Fail()},
       "++++",
       true,
       "held at 4 checked step(s); lowest margin 0 at t=0.2 s",
       {{"checked_steps", 4},
        {"violations", 0},
        {"violated_s", 0.0},
        {"ignored_shorter_than_debounce", 1}},
       {},
       0},
      {"debounce NaN is stored as 0",
       kNaN,
       {Fail(), Ok()},
       "-+",
       false,
       "violated 1 time(s), 0.1 s in total, first t=0 s\u20130.1 s",
       {{"checked_steps", 2}, {"violations", 1}, {"violated_s", 0.1}},
       {{0.0, 0.1}},
       kNaN},
      {"debounce -1 is stored as 0",
       -1,
       {Fail(), Ok()},
       "-+",
       false,
       "violated 1 time(s), 0.1 s in total, first t=0 s\u20130.1 s",
       {{"checked_steps", 2}, {"violations", 1}, {"violated_s", 0.1}},
       {{0.0, 0.1}},
       kNaN},
      {"two violations: the worst margin of either",
       0,
       {Fail(-0.2), Ok(1), Fail(-0.4), Fail(-0.1), Ok()},
       "-+--+",
       false,
       "violated 2 time(s), 0.3 s in total, first t=0 s\u20130.1 s; worst margin -0.4 at t=0.2 s",
       {{"checked_steps", 5}, {"violations", 2}, {"violated_s", 0.30000000000000004}},
       {{0.0, 0.1}, {0.2, 0.4}},
       -0.4},
  };
  return cases;
}

// The parameter is an index into Cases().
class AlwaysRuleCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AlwaysRuleCases, JudgesStepsAndRun) {
  const Case& c = Cases()[GetParam()];
  // Names the case in any failure message.
  SCOPED_TRACE(c.name);
  const AlwaysOutcome outcome = RunCase(c);
  EXPECT_EQ(outcome.step_verdicts, c.step_verdicts);
  const RuleResult& r = outcome.result;
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.kind, "always");
  EXPECT_EQ(r.pass, c.pass);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.explanation, c.explanation);
  // Metrics are read through ToJson, so the JSON form is what gets checked.
  const json metrics = r.ToJson()["metrics"];
  // Equal sizes rule out extra keys; ignored_shorter_than_debounce appears only in cases whose
  // debounce is positive.
  ASSERT_EQ(metrics.size(), c.metrics.size()) << metrics.dump();
  for (const auto& item : c.metrics.items()) {
    ASSERT_TRUE(metrics.contains(item.key())) << item.key();
    // JSON literals written with a fraction, such as 0.0, are floats; counts such as 4 are
    // integers.
    if (item.value().is_number_float()) {
      EXPECT_NEAR(metrics[item.key()].get<double>(), item.value().get<double>(), 1e-12)
          << item.key();
    } else {
      EXPECT_EQ(metrics[item.key()], item.value()) << item.key();
      EXPECT_TRUE(metrics[item.key()].is_number_integer()) << item.key();
    }
  }
  ASSERT_EQ(r.violations.size(), c.violations.size());
  for (std::size_t i = 0; i < c.violations.size(); ++i) {
    EXPECT_DOUBLE_EQ(r.violations[i].from_s, c.violations[i].from_s);
    EXPECT_DOUBLE_EQ(r.violations[i].to_s, c.violations[i].to_s);
  }
  // A NaN expected margin means the result must carry no "value" margin at all.
  if (std::isnan(c.margin)) {
    EXPECT_TRUE(r.margins.empty());
  } else {
    ASSERT_EQ(r.margins.count("value"), 1u);
    // Exact equality holds because each expected margin is either one of the given inputs or 0.
    EXPECT_EQ(r.margins.at("value"), c.margin);
  }
}

// One test instance per table row; the range end is exclusive.
INSTANTIATE_TEST_SUITE_P(Cases, AlwaysRuleCases, ::testing::Range<std::size_t>(0, Cases().size()));

// Verdict gives the pass state so far and writes the lowest margin into its argument, counting a
// failing stretch that is still open.
TEST(AlwaysRuleTest, VerdictSoFarIncludesAnOpenFailingStretch) {
  Verification registry;
  Verification::Rule* rule = registry.Always("a", 0);
  auto step = [&](double t, bool ok, double margin) {
    registry.BeginStep(t);
    rule->UpdateAlways(ok, margin);
    registry.EndStep([](const std::string&, double&) { return false; });
  };
  double margin = 123;
  registry.BeginRun(1.0);
  // Before any step the verdict is true and the margin 123 is overwritten with NaN.
  EXPECT_TRUE(rule->Verdict(margin));
  EXPECT_TRUE(std::isnan(margin));
  step(0.0, true, 0.5);
  EXPECT_TRUE(rule->Verdict(margin));
  EXPECT_EQ(margin, 0.5);
  // With debounce 0, an open failing stretch fails the verdict at once.
  step(0.1, false, -0.3);  // open and reached
  EXPECT_FALSE(rule->Verdict(margin));
  EXPECT_EQ(margin, -0.3);
  // The ok update closes the stretch; the verdict stays false and keeps -0.3 as the lowest margin.
  step(0.2, true, 1);  // closed: a counted violation
  EXPECT_FALSE(rule->Verdict(margin));
  EXPECT_EQ(margin, -0.3);

  // The result closes the stretch for good; a new run starts clean.
  registry.BeginRun(1.0);
  // After the second BeginRun, the earlier violation and margin are gone.
  EXPECT_TRUE(rule->Verdict(margin));
  EXPECT_TRUE(std::isnan(margin));
}

// Infinite margins are not recorded, so the margins stay empty and the explanation has no
// worst-margin clause.
TEST(AlwaysRuleTest, InfiniteMarginsAreNoMargins) {
  Verification registry;
  Verification::Rule* rule = registry.Always("a", 0);
  registry.BeginRun(0.1);
  registry.BeginStep(0.0);
  rule->UpdateAlways(false, std::numeric_limits<double>::infinity());
  registry.EndStep([](const std::string&, double&) { return false; });
  registry.BeginStep(0.1);
  rule->UpdateAlways(true, std::numeric_limits<double>::infinity());
  registry.EndStep([](const std::string&, double&) { return false; });
  double margin = 0;
  EXPECT_FALSE(rule->Verdict(margin));
  EXPECT_TRUE(std::isnan(margin));
  const RuleResult r = registry.Results(0.1).front();
  EXPECT_TRUE(r.margins.empty());
  // The failure at t=0, closed by the ok update at t=0.1, gives one violation lasting 0.1 s.
  EXPECT_EQ(r.explanation, "violated 1 time(s), 0.1 s in total, first t=0 s\u20130.1 s");
}

}  // namespace
}  // namespace KestravaBase
