#pragma once
// Plays a scripted run through a registry: steps at 0, dt, 2·dt, ..., the
// model's updates made by a callback, signals looked up from per-step values.
// The outcome holds what a run shows of one rule: its verdict at every step,
// its verdict and margin before the end, and its end-of-run record as JSON.
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "verification/rule_kit.h"
#include "verification/rule_result.h"
#include "verification/verification.h"

namespace KestravaBase {
namespace rule_script {

// The library's own NaN, so that a unit seeing both names sees one.
using ::KestravaBase::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();
// A per-step signal value meaning "not found at this step".
constexpr double kAbsent = -1.0e300;

// Both NaN, or equal.
inline bool SameNumber(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

struct Script {
  double dt = 1;
  std::size_t steps = 0;
  // The run's end time; NaN means the last step's time.
  double end_s = kNaN;
  // The model's updates at step i (may be empty).
  std::function<void(std::size_t i)> update;
  // Per-step values by signal name; kAbsent (or a step past the list) means
  // the signal is not found at that step.
  std::map<std::string, std::vector<double>> signals;
};

struct Outcome {
  // '+' for a step the rule passed, '-' for one it failed.
  std::string steps;
  // Rule::Verdict after the last step, before the result closes anything.
  bool verdict_pass = false;
  double verdict_margin = kNaN;
  // The record's JSON as it is written (non-finite numbers become null).
  KestravaBase::json json;
  // SummaryLine of the record.
  std::string line;
};

// Plays the script on a registry that holds the rule alone, so every step's
// verdict is the rule's own.
inline Outcome Play(Verification& registry, Verification::Rule& rule, const Script& script) {
  const double end_s =
      std::isnan(script.end_s) ? script.dt * static_cast<double>(script.steps - 1) : script.end_s;
  std::size_t step = 0;
  auto lookup = [&](const std::string& name, double& value) {
    auto it = script.signals.find(name);
    if (it == script.signals.end() || step >= it->second.size()) return false;
    if (it->second[step] == kAbsent) return false;
    value = it->second[step];
    return true;
  };
  Outcome outcome;
  registry.BeginRun(end_s);
  for (step = 0; step < script.steps; ++step) {
    registry.BeginStep(script.dt * static_cast<double>(step));
    if (script.update) script.update(step);
    outcome.steps += registry.EndStep(lookup) ? '+' : '-';
  }
  outcome.verdict_pass = rule.Verdict(outcome.verdict_margin);
  const std::vector<RuleResult> results = registry.Results(end_s);
  const std::string text = results.at(0).ToJson().dump();
  EXPECT_EQ(text.find("-0.0"), std::string::npos) << "a negative zero in " << text;
  outcome.json = json::parse(text);
  outcome.line = SummaryLine(results.at(0));
  return outcome;
}

// Plays the script twice on one registry: the second run must show exactly
// what the first showed, since every run starts from the rule's reset state.
inline Outcome PlayTwice(Verification& registry, Verification::Rule& rule, const Script& script) {
  const Outcome first = Play(registry, rule, script);
  Outcome second = Play(registry, rule, script);
  EXPECT_EQ(second.steps, first.steps) << "second run";
  EXPECT_EQ(second.json, first.json) << "second run";
  return second;
}

// One scripted run of a signal rule named "x" on the signal "x", with the
// gate "g" when the rule has one.
struct SignalCase {
  const char* name;
  std::function<Verification::Rule*(Verification&)> declare;
  double dt;
  // Per-step values of "x" and "g" (kAbsent: not found; an empty gate list:
  // "g" is never found).
  std::vector<double> x;
  std::vector<double> g;
  // The run's end time; NaN means the last step's time.
  double end_s;
  std::string verdicts;
  bool verdict_pass;
  double verdict_margin;
  const char* json;
};

inline void RunSignalCases(const std::vector<SignalCase>& cases) {
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Verification registry;
    Verification::Rule* rule = c.declare(registry);
    Script script;
    script.dt = c.dt;
    script.steps = c.x.size();
    script.end_s = c.end_s;
    script.signals["x"] = c.x;
    script.signals["g"] = c.g;
    const Outcome outcome = PlayTwice(registry, *rule, script);
    EXPECT_EQ(outcome.steps, c.verdicts);
    EXPECT_EQ(outcome.verdict_pass, c.verdict_pass);
    EXPECT_PRED2(SameNumber, outcome.verdict_margin, c.verdict_margin);
    EXPECT_EQ(outcome.json, json::parse(c.json));
  }
}

// The refusal text of a call that must throw std::invalid_argument.
inline std::string Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no refusal)";
}

// A per-step list of booleans from a string of '0' and '1'.
inline bool Bit(const std::string& bits, std::size_t i) {
  return i < bits.size() && bits[i] == '1';
}

}  // namespace rule_script
}  // namespace KestravaBase
