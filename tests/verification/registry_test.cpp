/*
 * Tests the Verification registry in three areas: how rules are declared and refused, and the call
 * order BeginRun, BeginStep, one update, EndStep. It also covers how EndStep feeds signal rules,
 * either by asking a lookup callback per name or by reading an array laid out like SignalNames.
 * FakeSignals supplies fixed values and counts each name asked for, and the ProbeSignalRule from
 * the test support records every sample and reset it sees. Further tests pin down the two version
 * counters that let readers skip rereading names or verdicts, and the cap on stored violation
 * intervals.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/probe_rules.h"
#include "verification/rule_result.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using testing_rules::DeclareProbe;
using testing_rules::ProbeSignalRule;
using Rule = Verification::Rule;

// The refusal text of a call that must throw std::invalid_argument.
std::string Refusal(const std::function<void()>& call) {
  // Only std::invalid_argument is caught, so any other exception escapes and fails the test
  // outright; a call that returns normally gives the sentinel text, which then shows up as a
  // readable mismatch in EXPECT_EQ.
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no refusal)";
}

// A lookup over fixed values that counts its calls by name.
struct FakeSignals {
  std::map<std::string, double> values;
  std::map<std::string, int> calls;
  // The returned lambda captures this, so the FakeSignals object must outlive every EndStep that
  // is handed the lookup.
  Verification::SignalLookup Lookup() {
    return [this](const std::string& name, double& value) {
      // The count goes up before the search, so names that are never found are counted too; this
      // is how the tests see lookups of absent names such as "nowhere".
      ++calls[name];
      auto it = values.find(name);
      // On a miss the output value is left as it was and false tells the caller the signal does
      // not exist.
      if (it == values.end()) return false;
      value = it->second;
      return true;
    };
  }
};

// Ends the current step with a lookup that finds no name, for tests whose rules read no signals or
// should see every signal as missing.
bool EndStepWithoutSignals(Verification& registry) {
  return registry.EndStep([](const std::string&, double&) { return false; });
}

// With no rules, BeginStep hands back the time it was given, EndStep passes, the lookup is never
// asked, and there are no results.
TEST(RegistryTest, EmptyRegistryPassesEveryStepAndLooksNothingUp) {
  Verification registry;
  FakeSignals signals;
  registry.BeginRun(1.0);
  EXPECT_EQ(registry.BeginStep(0.5), 0.5);
  EXPECT_TRUE(registry.EndStep(signals.Lookup()));
  EXPECT_TRUE(signals.calls.empty());
  EXPECT_TRUE(registry.Results(1.0).empty());
}

TEST(RegistryTest, DeclarationRefusalsInTheirOrder) {
  Verification registry;
  // The empty-name check of Always fires before anything is registered.
  EXPECT_EQ(Refusal([&] { registry.Always("", 0); }), "a verification rule needs a name");
  // The numeric checks come before the name check.
  EXPECT_EQ(Refusal([&] { DeclareProbe(registry, "", "x", "", -1); }),
            "verification rule '': the limit must be >= 0");
  EXPECT_EQ(Refusal([&] { DeclareProbe(registry, "p", "x", "", std::nan("")); }),
            "verification rule 'p': the limit must be >= 0");
  // Refused declarations register nothing, so Order stays empty.
  EXPECT_TRUE(registry.Order().empty());

  // Both names are now taken by different kinds, so each cross-kind redeclaration below must be
  // refused with the existing kind's word.
  registry.Always("a", 0);
  DeclareProbe(registry, "b", "x", "");
  // The article stays "a" whatever the kind word.
  EXPECT_EQ(Refusal([&] { DeclareProbe(registry, "a", "x", ""); }),
            "verification rule 'a' is already a always rule");
  EXPECT_EQ(Refusal([&] { registry.Always("b", 0); }),
            "verification rule 'b' is already a probe rule");
  EXPECT_STREQ(registry.Find("a")->Kind(), "always");
  EXPECT_STREQ(registry.Find("b")->Kind(), "probe");
  EXPECT_EQ(registry.Order().size(), 2u);
  EXPECT_EQ(registry.Find("c"), nullptr);
}

// Redeclaring a name with the same kind returns the same Rule object, takes the new parameters,
// and keeps the stretch and counters of the current run.
TEST(RegistryTest, RedeclaringTakesTheNewParametersAndKeepsTheRunState) {
  Verification registry;
  Rule* first = registry.Always("a", 10);
  registry.BeginRun(1.0);
  registry.BeginStep(0.0);
  first->UpdateAlways(false, -1);
  // The failing update at 0.0 opens a failure stretch; under a 10 s debounce a stretch of length 0
  // does not fail the step.
  EXPECT_TRUE(EndStepWithoutSignals(registry));  // debounce 10 s: not yet a failure

  Rule* second = registry.Always("a", 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(registry.Order().size(), 1u);
  registry.BeginStep(0.1);
  second->UpdateAlways(false, -1);
  // The stretch opened before the redeclaration is still open, now judged
  // against a debounce of 0.
  EXPECT_FALSE(EndStepWithoutSignals(registry));
  const RuleResult result = registry.Results(0.1).front();
  // Both steps count, showing the step counter survived the redeclaration.
  EXPECT_EQ(result.ToJson()["metrics"]["checked_steps"], 2);
  ASSERT_EQ(result.violations.size(), 1u);
  // The interval starts at 0.0, where the stretch opened under the old parameters.
  EXPECT_EQ(result.violations[0].from_s, 0.0);
}

// For signal kinds the rule is registered before the signal name is checked, so a refusal for an
// empty signal still leaves a rule with an empty signal and no gate.
TEST(RegistryTest, SignalKindRefusedForItsEmptySignalStaysRegistered) {
  Verification registry;
  EXPECT_EQ(Refusal([&] { DeclareProbe(registry, "s", "", "g"); }),
            "verification rule 's' needs a signal name");
  Rule* rule = registry.Find("s");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(registry.Order().size(), 1u);
  EXPECT_EQ(*rule->SignalName(), "");
  EXPECT_EQ(rule->GateName(), nullptr);

  // A refused signal leaves both names of an existing rule alone.
  DeclareProbe(registry, "s", "x", "g");
  EXPECT_EQ(Refusal([&] { DeclareProbe(registry, "s", "", ""); }),
            "verification rule 's' needs a signal name");
  EXPECT_EQ(*rule->SignalName(), "x");
  EXPECT_EQ(*rule->GateName(), "g");
}

TEST(RegistryTest, UpdateProtocol) {
  Verification registry;
  Rule* rule = registry.Always("a", 0);
  const std::string outside = "verification rule 'a': update it from the step function (RunCyclic)";
  const std::string twice = "verification rule 'a' was updated twice in one step";

  // Updates are accepted only between BeginStep and EndStep, and at most once per step; both of
  // the first two calls fall outside a step.
  EXPECT_EQ(Refusal([&] { rule->UpdateAlways(true, 1); }), outside);  // before any step
  registry.BeginRun(1.0);
  EXPECT_EQ(Refusal([&] { rule->UpdateAlways(true, 1); }), outside);
  registry.BeginStep(0.0);
  rule->UpdateAlways(true, 1);
  EXPECT_EQ(Refusal([&] { rule->UpdateAlways(true, 1); }), twice);
  EndStepWithoutSignals(registry);
  // Once EndStep has run, the rule is outside a step again until the next BeginStep.
  EXPECT_EQ(Refusal([&] { rule->UpdateAlways(true, 1); }), outside);  // after the step
  registry.BeginStep(0.1);
  rule->UpdateAlways(true, 1);  // the next step takes an update again
  EndStepWithoutSignals(registry);
}

// A rule refuses an update meant for another kind with the same message inside and outside a step,
// so the kind check runs before the step-protocol check.
TEST(RegistryTest, UpdatesOfAnotherKindAreRefusedBeforeTheProtocol) {
  Verification registry;
  Rule* rule = registry.Always("a", 0);
  const std::string prefix = "verification rule 'a' is a always rule; it takes no ";
  const struct {
    std::function<void()> call;
    const char* what;
  } cases[] = {
      {[&] { rule->UpdateResponse(true, true); }, "response"},
      {[&] { rule->UpdateSettle(1, 1); }, "settle"},
      {[&] { rule->UpdateMode(1); }, "mode"},
      {[&] { rule->AllowTransition(1, 2); }, "allowed transition"},
      {[&] { rule->SetDwell(1, 0, 1); }, "dwell"},
  };
  for (const auto& c : cases) {
    // Here no run has begun, yet the message is about the kind and not about being outside a step.
    EXPECT_EQ(Refusal(c.call), prefix + c.what + " update") << "outside a step";
  }
  ProbeSignalRule& probe = DeclareProbe(registry, "p", "x", "");
  EXPECT_EQ(Refusal([&] { probe.UpdateAlways(true, 1); }),
            "verification rule 'p' is a probe rule; it takes no always update");

  registry.BeginRun(1.0);
  registry.BeginStep(0.0);
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.call), prefix + c.what + " update");
  // The refused calls did not count as this step's update, so the one allowed update is still
  // free.
  rule->UpdateAlways(true, 1);  // the refusals used up nothing
}

// What the six probes of the signal tests saw at 0.25 s with "x" at 2.5: the
// signal where it exists (NaN where it does not), and active exactly when
// there is no gate or the gate reads non-zero.
void ExpectSixProbesSampled(const ProbeSignalRule& plain, const ProbeSignalRule& missing,
                            const ProbeSignalRule& open, const ProbeSignalRule& zero,
                            const ProbeSignalRule& nan_gate, const ProbeSignalRule& no_gate) {
  // The gate at -3 counts as open, while both the NaN gate and the gate whose name is not found
  // count as closed, just like the gate that reads 0.
  const struct {
    const ProbeSignalRule& rule;
    bool found;
    bool active;
  } expected[] = {{plain, true, true}, {missing, false, true},  {open, true, true},
                  {zero, true, false}, {nan_gate, true, false}, {no_gate, true, false}};
  for (const auto& e : expected) {
    ASSERT_EQ(e.rule.samples.size(), 1u) << e.rule.Name();
    const auto& sample = e.rule.samples[0];
    EXPECT_EQ(sample.found, e.found) << e.rule.Name();
    EXPECT_EQ(sample.active, e.active) << e.rule.Name();
    // Every sample carries the time given to BeginStep.
    EXPECT_EQ(sample.now_s, 0.25);
    if (e.found) {
      EXPECT_EQ(sample.value, 2.5) << e.rule.Name();
    } else {
      EXPECT_TRUE(std::isnan(sample.value)) << "a signal not found reads NaN";
    }
  }
}

TEST(RegistryTest, EndStepSamplesSignalsThroughTheLookupAndTheGate) {
  Verification registry;
  ProbeSignalRule& plain = DeclareProbe(registry, "plain", "x", "");
  ProbeSignalRule& missing = DeclareProbe(registry, "missing", "nowhere", "");
  ProbeSignalRule& open = DeclareProbe(registry, "open", "x", "on");
  ProbeSignalRule& zero = DeclareProbe(registry, "zero", "x", "off");
  ProbeSignalRule& nan_gate = DeclareProbe(registry, "nan_gate", "x", "nan");
  ProbeSignalRule& no_gate = DeclareProbe(registry, "no_gate", "x", "absent");
  registry.Always("always", 0);

  FakeSignals signals;
  // "on" is negative and "off" is zero; "nan" exists but holds NaN, and "absent" is not present at
  // all.
  signals.values = {{"x", 2.5}, {"on", -3}, {"off", 0}, {"nan", std::nan("")}};
  registry.BeginRun(1.0);
  registry.BeginStep(0.25);
  // No probe is set to fail, so the step passes whatever the gates read.
  EXPECT_TRUE(registry.EndStep(signals.Lookup()));

  ExpectSixProbesSampled(plain, missing, open, zero, nan_gate, no_gate);
  // One lookup per signal rule and one per gate; the always rule looks up
  // nothing.
  EXPECT_EQ(signals.calls["x"], 5);
  EXPECT_EQ(signals.calls["nowhere"], 1);
  EXPECT_EQ(
      signals.calls["on"] + signals.calls["off"] + signals.calls["nan"] + signals.calls["absent"],
      4);
}

TEST(RegistryTest, EndStepTakesSignalsReadOncePerNameAsTheLookupWouldGiveThem) {
  Verification registry;
  ProbeSignalRule& plain = DeclareProbe(registry, "plain", "x", "");
  ProbeSignalRule& missing = DeclareProbe(registry, "missing", "nowhere", "");
  registry.Always("always", 0);
  ProbeSignalRule& open = DeclareProbe(registry, "open", "x", "on");
  ProbeSignalRule& zero = DeclareProbe(registry, "zero", "x", "off");
  ProbeSignalRule& nan_gate = DeclareProbe(registry, "nan_gate", "x", "nan");
  ProbeSignalRule& no_gate = DeclareProbe(registry, "no_gate", "x", "absent");
  // Each name once, in the order of first use.
  const std::vector<std::string> names = {"x", "nowhere", "on", "off", "nan", "absent"};
  // The always rule declared in the middle adds no name, and gate names follow the signal names in
  // declaration order.
  EXPECT_EQ(registry.SignalNames(), names);
  const std::uint64_t version = registry.SignalsVersion();
  // Reading the version twice without any change in between gives the same value.
  EXPECT_EQ(registry.SignalsVersion(), version);

  // Element i answers SignalNames()[i]; "nowhere" and "absent" are marked not found, while "nan"
  // is found with a NaN value, so the gate must treat found NaN as closed.
  const std::vector<Verification::SignalSample> samples = {
      {true, 2.5}, {false, std::nan("")}, {true, -3},
      {true, 0},   {true, std::nan("")},  {false, std::nan("")}};
  registry.BeginRun(1.0);
  registry.BeginStep(0.25);
  // The array path must give every probe the same samples as the lookup path gave in the test
  // above.
  EXPECT_TRUE(registry.EndStep(samples.data()));
  ExpectSixProbesSampled(plain, missing, open, zero, nan_gate, no_gate);

  // A redeclaration that moves a signal, and a new rule, renew the names.
  DeclareProbe(registry, "plain", "y", "");
  EXPECT_NE(registry.SignalsVersion(), version);
  EXPECT_EQ(registry.SignalNames(),
            (std::vector<std::string>{"y", "nowhere", "x", "on", "off", "nan", "absent"}));
  const std::uint64_t renamed = registry.SignalsVersion();
  // The gate "on" is already listed, so only "z" is added, at the end.
  DeclareProbe(registry, "late", "z", "on");
  EXPECT_NE(registry.SignalsVersion(), renamed);
  EXPECT_EQ(registry.SignalNames().back(), "z");
}

TEST(RegistryTest, StepFailuresAreKeptPerRuleForTheRun) {
  Verification registry;
  ProbeSignalRule& a = DeclareProbe(registry, "a", "x", "");
  ProbeSignalRule& b = DeclareProbe(registry, "b", "x", "");
  FakeSignals signals;
  registry.BeginRun(1.0);

  registry.BeginStep(0.0);
  // The FakeSignals is empty, so "x" is missing, yet a probe that is not set to fail still passes.
  EXPECT_TRUE(registry.EndStep(signals.Lookup()));
  b.fail_steps = true;
  registry.BeginStep(0.1);
  // One failing rule is enough to fail the whole step.
  EXPECT_FALSE(registry.EndStep(signals.Lookup()));
  b.fail_steps = false;
  registry.BeginStep(0.2);
  // Later passing steps do not clear a rule's FailedOnce within the run.
  EXPECT_TRUE(registry.EndStep(signals.Lookup()));
  EXPECT_FALSE(a.FailedOnce());
  EXPECT_TRUE(b.FailedOnce());

  // A new run clears the failures and the rules' state, and keeps the rules
  // with their parameters.
  b.limit = 3;
  registry.BeginRun(2.0);
  EXPECT_FALSE(b.FailedOnce());
  EXPECT_TRUE(b.samples.empty());
  // Two BeginRun calls give two resets.
  EXPECT_EQ(b.resets, 2);  // once per run
  EXPECT_EQ(b.limit, 3);
  EXPECT_EQ(registry.EndTime(), 2.0);
  // After BeginRun, Now is back at 0 until the first BeginStep.
  EXPECT_EQ(registry.Now(), 0.0);
  EXPECT_EQ(registry.Order().size(), 2u);
}

// A reader of every rule's FailedOnce can skip the reading while the
// version stays: it moves whenever one may have changed, on both ways of
// ending a step.
TEST(RegistryTest, VerdictsVersionMovesWhenAPassSoFarMayChange) {
  Verification registry;
  ProbeSignalRule& probe = DeclareProbe(registry, "probe", "x", "");
  Rule* always = registry.Always("always", 0);
  // One found sample of 1.0 per signal name, for the array path of EndStep.
  std::vector<Verification::SignalSample> samples(registry.SignalNames().size(),
                                                  Verification::SignalSample{true, 1.0});
  std::uint64_t last = registry.VerdictsVersion();
  // Reports whether the version moved since the last check, then records the current value.
  const auto moved = [&] {
    const bool changed = registry.VerdictsVersion() != last;
    last = registry.VerdictsVersion();
    return changed;
  };
  // The probe's fail flag is set after BeginStep and before EndStep, and the always rule is
  // updated with ok set to the opposite of always_fails; by_lookup selects which EndStep overload
  // is used.
  const auto step = [&](double now_s, bool probe_fails, bool always_fails, bool by_lookup) {
    registry.BeginStep(now_s);
    probe.fail_steps = probe_fails;
    always->UpdateAlways(!always_fails, 0);
    if (by_lookup) {
      EndStepWithoutSignals(registry);
    } else {
      registry.EndStep(samples.data());
    }
  };
  // The version moves when a run begins, when a rule first fails in a run, and when a rule joins;
  // repeated failures and repeated passes leave it alone.
  const struct {
    const char* label;
    std::function<void()> act;
    bool moves;
  } cases[] = {
      {"a run begins", [&] { registry.BeginRun(1.0); }, true},
      {"every rule passes", [&] { step(0.0, false, false, false); }, false},
      {"a signal rule fails first", [&] { step(0.1, true, false, false); }, true},
      {"it fails again", [&] { step(0.2, true, false, false); }, false},
      {"an update rule fails first, by lookup", [&] { step(0.3, false, true, true); }, true},
      {"both fail again, by lookup", [&] { step(0.4, true, true, true); }, false},
      {"a rule joins", [&] { registry.Always("late", 0); }, true},
      {"the next run begins", [&] { registry.BeginRun(1.0); }, true},
      {"every rule passes again", [&] { step(0.0, false, false, true); }, false},
  };
  // The cases share one registry and run in table order; the first case must begin the run before
  // any step is taken.
  for (const auto& c : cases) {
    c.act();
    EXPECT_EQ(moved(), c.moves) << c.label;
  }
}

TEST(RegistryTest, RuleDeclaredDuringARunJoinsAtTheNextStepEnd) {
  Verification registry;
  registry.Always("first", 0);
  registry.BeginRun(1.0);
  registry.BeginStep(0.0);
  EndStepWithoutSignals(registry);
  // The rule joins after the step at 0.0 has ended, so its first sample comes from the step at
  // 0.1.
  ProbeSignalRule& late = DeclareProbe(registry, "late", "x", "");
  registry.BeginStep(0.1);
  EndStepWithoutSignals(registry);
  ASSERT_EQ(late.samples.size(), 1u);
  EXPECT_EQ(late.samples[0].now_s, 0.1);

  // Results come in declaration order.
  const std::vector<RuleResult> results = registry.Results(0.1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "first");
  EXPECT_EQ(results[1].name, "late");
}

TEST(RegistryTest, ViolationIntervalsStopAtTheCapWhileCountsGoOn) {
  Verification registry;
  Rule* rule = registry.Always("a", 0);
  registry.BeginRun(100.0);
  // 101 failing steps, each closed by the ok step after it.
  for (int i = 0; i < 202; ++i) {
    registry.BeginStep(i * 0.1);
    rule->UpdateAlways(i % 2 == 1, 1);
    EndStepWithoutSignals(registry);
  }
  // This failure is still open when Results is called at 20.3, and it is counted as the 102nd.
  registry.BeginStep(20.2);
  rule->UpdateAlways(false, 1);
  EndStepWithoutSignals(registry);
  const RuleResult result = registry.Results(20.3).front();
  EXPECT_EQ(result.ToJson()["metrics"]["violations"], 102);
  ASSERT_EQ(result.violations.size(), kMaxViolationIntervals);
  EXPECT_EQ(result.violations.front().from_s, 0.0);
  // A front at 0.0 and a back at 19.8 show that the earliest intervals are kept and later failures
  // add only to the count.
  EXPECT_DOUBLE_EQ(result.violations.back().from_s, 19.8);

  ProbeSignalRule& probe = DeclareProbe(registry, "p", "x", "");
  // The same cap holds for intervals recorded directly through Violate.
  for (int i = 0; i < 150; ++i) probe.Violate(i, i + 1);
  EXPECT_EQ(probe.Violations().size(), kMaxViolationIntervals);
  EXPECT_EQ(probe.Violations().back().from_s, 99);
}

TEST(RegistryTest, SignalRuleEndStepReportsAndClearsItsStepFailure) {
  Verification registry;
  ProbeSignalRule& probe = DeclareProbe(registry, "p", "x", "");
  FakeSignals signals;
  registry.BeginRun(1.0);
  // The fail flag is raised before the step, so its EndStep reports the failure.
  probe.fail_steps = true;
  registry.BeginStep(0.0);
  EXPECT_FALSE(registry.EndStep(signals.Lookup()));
  // Without a new sample the step passes: EndStep cleared the failure.
  EXPECT_TRUE(probe.EndStep(0.1));
}

}  // namespace
}  // namespace KestravaBase
