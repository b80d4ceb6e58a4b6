// What the eight kinds share through the registry: their factories' checks in
// order, their kind words, their refusals of other kinds' updates, the update
// protocol, and their records in creation order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rule_script.h"
#include "verification/rule_result.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace {

using namespace rule_script;
using Rule = Verification::Rule;

// Each case shows which check wins when several fail. Numeric checks come before the name check,
// so Response("", -1, 0) reports the deadline. Oscillation's duration is checked before its
// missing signal. Settle checks its band before its settle limit, and NaN fails both the ">= 0"
// and the "> 0" checks.
TEST(KindDeclarationsTest, FactoryRefusalsInTheirOrder) {
  Verification registry;
  const struct {
    std::function<void()> declare;
    const char* text;
  } cases[] = {
      {[&] { registry.Response("", -1, 0); }, "verification rule '': the deadline must be >= 0"},
      {[&] { registry.Response("r", kNaN, 0); },
       "verification rule 'r': the deadline must be >= 0"},
      {[&] { registry.Settle("", -1, -1, 0, 0); }, "verification rule '': the band must be >= 0"},
      {[&] { registry.Settle("s", 0, kNaN, 0, 0); },
       "verification rule 's': the settle limit must be >= 0"},
      {[&] { registry.Rate("", "", "", -1); }, "verification rule '': the rate limit must be >= 0"},
      {[&] { registry.Oscillation("o", "", "", -1, 0); },
       "verification rule 'o': the amplitude must be >= 0"},
      {[&] { registry.Oscillation("", "", "", 1, 0); },
       "verification rule '': the duration must be > 0"},
      {[&] { registry.Oscillation("o", "x", "", 1, kNaN); },
       "verification rule 'o': the duration must be > 0"},
      {[&] { registry.Oscillation("o", "x", "", 1, -1); },
       "verification rule 'o': the duration must be > 0"},
      {[&] { registry.Settle("", 0, 0, 0, 0); }, "a verification rule needs a name"},
      {[&] { registry.Mode(""); }, "a verification rule needs a name"},
      {[&] { registry.Energy("", "x", "", 1, 1); }, "a verification rule needs a name"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.declare), c.text);
  // A factory refused for a parameter or a missing name registers nothing.
  EXPECT_TRUE(registry.Order().empty());
}

// Unlike those refusals, a missing signal name is refused only after the rule has been registered.
TEST(KindDeclarationsTest, SignalKindsNeedASignalButStayRegistered) {
  Verification registry;
  const std::vector<std::function<void()>> declarations = {
      [&] { registry.Rate("rate", "", "g", 1); },
      [&] { registry.Energy("energy", "", "g", 1, 1); },
      [&] { registry.Percent("percent", "", "g", 50); },
      [&] { registry.Wear("wear", "", "g", 1, 1, 0); },
      [&] { registry.Oscillation("oscillation", "", "g", 1, 1); },
  };
  for (const auto& declare : declarations) {
    const std::string text = Refusal(declare);
    // back() is therefore the rule just refused, and its name supplies the expected message.
    const std::string name = registry.Order().back()->Name();
    EXPECT_EQ(text, "verification rule '" + name + "' needs a signal name");
    // Each rule here is named after its kind, so Kind() must equal the name.
    EXPECT_STREQ(registry.Order().back()->Kind(), name.c_str());
    EXPECT_EQ(*registry.Order().back()->SignalName(), "");
    // Gate "g" was passed, yet these rules keep no gate name.
    EXPECT_EQ(registry.Order().back()->GateName(), nullptr);
  }
  // All five refused declarations remain registered.
  EXPECT_EQ(registry.Order().size(), 5u);
}

TEST(KindDeclarationsTest, KindWordsAndTheRefusalsOfOtherKindsUpdates) {
  Verification registry;
  const std::vector<Rule*> rules = {
      registry.Response("response", 1, 0),
      registry.Settle("settle", 1, 1, 0, kNaN),
      registry.Mode("mode"),
      registry.Rate("rate", "x", "", 1),
      registry.Energy("energy", "x", "g", 1, 1),
      registry.Percent("percent", "x", "", 50),
      registry.Wear("wear", "x", "", 1, 1, 0),
      registry.Oscillation("oscillation", "x", "", 1, 1),
  };
  // The updates are made inside a step, so each refusal can only come from the kind mismatch.
  registry.BeginRun(1);
  registry.BeginStep(0);
  for (Rule* rule : rules) {
    SCOPED_TRACE(rule->Name());
    EXPECT_STREQ(rule->Kind(), rule->Name().c_str());
    const std::string prefix =
        "verification rule '" + rule->Name() + "' is a " + rule->Name() + " rule; it takes no ";
    const std::string kind = rule->Kind();
    // None of the eight is an always rule, so every one refuses UpdateAlways.
    if (kind != "always") {
      EXPECT_EQ(Refusal([&] { rule->UpdateAlways(true, 0); }), prefix + "always update");
    }
    if (kind != "response") {
      EXPECT_EQ(Refusal([&] { rule->UpdateResponse(true, true); }), prefix + "response update");
    }
    if (kind != "settle") {
      EXPECT_EQ(Refusal([&] { rule->UpdateSettle(1, 1); }), prefix + "settle update");
    }
    if (kind != "mode") {
      EXPECT_EQ(Refusal([&] { rule->UpdateMode(1); }), prefix + "mode update");
      EXPECT_EQ(Refusal([&] { rule->AllowTransition(1, 2); }),
                prefix + "allowed transition update");
      EXPECT_EQ(Refusal([&] { rule->SetDwell(1, 0, 1); }), prefix + "dwell update");
    }
    // A signal kind names its signal and, only when given, its gate.
    if (rule->SignalName() != nullptr) {
      EXPECT_EQ(*rule->SignalName(), "x");
      // Only the energy rule was declared with a non-empty gate.
      EXPECT_EQ(rule->GateName() != nullptr, kind == "energy");
    }
  }
  // Refused updates used nothing up: each update-driven kind takes its own
  // update now, once.
  const std::vector<std::function<void()>> own_updates = {
      [&] { rules[0]->UpdateResponse(false, false); },
      [&] { rules[1]->UpdateSettle(0, 0); },
      [&] { rules[2]->UpdateMode(1); },
  };
  // i indexes both own_updates and rules, whose first three entries are the response, settle and
  // mode rules.
  for (std::size_t i = 0; i < own_updates.size(); ++i) {
    own_updates[i]();
    // After its first own update succeeds, a second one in the same step is refused.
    EXPECT_EQ(Refusal(own_updates[i]),
              "verification rule '" + rules[i]->Name() + "' was updated twice in one step");
  }
  // Reusing a name for a different kind is refused.
  EXPECT_EQ(Refusal([&] { registry.Settle("mode", 1, 1, 0, 0); }),
            "verification rule 'mode' is already a mode rule");
}

// After BeginRun but before any BeginStep, every update is refused.
TEST(KindDeclarationsTest, UpdatesOnlyFromTheStepFunction) {
  Verification registry;
  Rule* response = registry.Response("r", 1, 0);
  Rule* settle = registry.Settle("s", 1, 1, 0, kNaN);
  Rule* mode = registry.Mode("m");
  const std::vector<std::pair<Rule*, std::function<void()>>> updates = {
      {response, [&] { response->UpdateResponse(true, false); }},
      {settle, [&] { settle->UpdateSettle(1, 1); }},
      {mode, [&] { mode->UpdateMode(1); }},
  };
  registry.BeginRun(1);
  for (const auto& update : updates) {
    EXPECT_EQ(Refusal(update.second), "verification rule '" + update.first->Name() +
                                          "': update it from the step function (RunCyclic)");
  }
}

TEST(KindDeclarationsTest, ARedeclarationChangesTheParametersAndKeepsTheRunState) {
  Verification registry;
  Rule* rule = registry.Response("r", 1, 0);
  registry.BeginRun(10);
  auto step = [&](double t, bool trigger) {
    registry.BeginStep(t);
    rule->UpdateResponse(trigger, false);
    // The callback returns false for every name.
    return registry.EndStep([](const std::string&, double&) { return false; });
  };
  // The trigger at t=0 passes and stays pending.
  EXPECT_TRUE(step(0, true));
  EXPECT_FALSE(step(2, false));  // 2 s old, deadline 1 s
  // Same name and kind: the same rule, the pending trigger kept, the new
  // deadline in force.
  EXPECT_EQ(registry.Response("r", 5, kNaN), rule);
  // The pending trigger is now 3 s old, within the new 5 s deadline, so the step passes;
  // FailedOnce still remembers the failure at t=2.
  EXPECT_TRUE(step(3, false));
  EXPECT_TRUE(rule->FailedOnce());
}

TEST(KindDeclarationsTest, RecordsComeInCreationOrder) {
  Verification registry;
  // Wear accepts NaN parameters without refusal.
  registry.Wear("w", "x", "", kNaN, kNaN, 0);
  registry.Mode("a");
  registry.Settle("s", 1, 1, 0, kNaN);
  registry.Rate("b", "x", "", 1);
  registry.BeginRun(0);
  registry.BeginStep(0);
  // The callback sets 1 and returns true for every name, so the signal rules find "x".
  registry.EndStep([](const std::string&, double& value) {
    value = 1;
    return true;
  });
  const std::vector<RuleResult> results = registry.Results(0);
  // There is one result per rule, listed in creation order rather than by name or kind.
  ASSERT_EQ(results.size(), 4u);
  const char* names[] = {"w", "a", "s", "b"};
  const char* kinds[] = {"wear", "mode", "settle", "rate"};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].name, names[i]);
    EXPECT_EQ(results[i].kind, kinds[i]);
  }
}

}  // namespace
}  // namespace KestravaBase
