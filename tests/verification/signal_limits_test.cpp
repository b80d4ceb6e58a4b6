// The signal kinds keep figures worked out from their limits (a band, an
// allowed share, allowances over a range of active time) rather than working
// them out at every step: those must follow a limit changed in the middle of
// a run, and must not move a verdict that sits right at a limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rule_script.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;
using Declare = std::function<Verification::Rule*(Verification&)>;

// Plays x (dt 1 s unless given) through a registry holding the one rule.
Outcome PlayX(const Declare& declare, const std::vector<double>& x, double dt,
              const std::function<void(Verification&, std::size_t)>& update = nullptr) {
  Verification registry;
  Verification::Rule* rule = declare(registry);
  Script script;
  script.dt = dt;
  script.steps = x.size();
  script.signals["x"] = x;
  if (update) script.update = [&](std::size_t i) { update(registry, i); };
  return Play(registry, *rule, script);
}

TEST(SignalLimitsTest, LimitsChangedDuringARunJudgeTheNextStep) {
  const struct {
    const char* name;
    Declare before;
    Declare after;
    std::size_t changed_at;
    double dt;
    std::vector<double> x;
  } cases[] = {
      // Off from 2 s: 90 % on is certain to fail from 3 s, 10 % never.
      {"percent", [](Verification& r) { return r.Percent("x", "x", "", 10); },
       [](Verification& r) { return r.Percent("x", "x", "", 90); }, 3, 1, {1, 1, 0, 0, 0}},
      // Swings of 3 around 0 are inside the band of an amplitude of 100 and
      // far outside that of an amplitude of 1.
      {"oscillation", [](Verification& r) { return r.Oscillation("x", "x", "", 100, 2); },
       [](Verification& r) { return r.Oscillation("x", "x", "", 1, 2); }, 1, 1,
       {3, -3, 3, -3, 3, -3, 3, -3, 3, -3, 3, -3}},
      // Travel 1 per quarter hour: 4/h is within 100/h and beyond 1/h.
      {"wear", [](Verification& r) { return r.Wear("x", "x", "", kNaN, 100, 0); },
       [](Verification& r) { return r.Wear("x", "x", "", kNaN, 1, 0); }, 2, 900, {0, 1, 2, 3, 4}},
      {"wear reversals", [](Verification& r) { return r.Wear("x", "x", "", 100, kNaN, 0); },
       [](Verification& r) { return r.Wear("x", "x", "", 1, kNaN, 0); }, 3, 900,
       {0, 1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old limits fail nothing before the change, so the changed rule
    // must judge every step as one declared with the new limits from the
    // start.
    const Outcome before_only = PlayX(c.before, c.x, c.dt);
    EXPECT_EQ(before_only.steps, std::string(c.x.size(), '+'));
    const Outcome reference = PlayX(c.after, c.x, c.dt);
    ASSERT_NE(reference.steps.find('-'), std::string::npos) << "the new limits fail a step";
    EXPECT_EQ(reference.steps.substr(0, c.changed_at), std::string(c.changed_at, '+'));
    const Outcome changed = PlayX(c.before, c.x, c.dt, [&](Verification& r, std::size_t i) {
      if (i == c.changed_at) c.after(r);
    });
    EXPECT_EQ(changed.steps, reference.steps);
    EXPECT_EQ(changed.json, reference.json);
  }
}

TEST(SignalLimitsTest, WearAmountsRightAtTheAllowanceAreJudgedExactly) {
  // One hour of active time in quarter hours; travel 4 and 3 reversals.
  const std::vector<double> x = {0, 1, 0, 1, 0};
  const struct {
    const char* name;
    double max_reversals_per_h;
    double max_travel_per_h;
    const char* steps;
  } cases[] = {
      {"travel exactly at its limit", kNaN, 4, "+++++"},
      {"travel just over its limit", kNaN, 3.999999, "++++-"},
      {"reversals exactly at their limit", 3, kNaN, "+++++"},
      {"reversals just over their limit", 2.999999, kNaN, "++++-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = PlayX(
        [&](Verification& r) {
          return r.Wear("x", "x", "", c.max_reversals_per_h, c.max_travel_per_h, 0);
        },
        x, 900);
    EXPECT_EQ(outcome.steps, c.steps);
  }
}

}  // namespace
}  // namespace KestravaBase
