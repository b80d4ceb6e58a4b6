#pragma once
// Rule kinds made for the tests: a signal kind that records what the registry
// hands it, and an update kind whose steps fail on demand. They plug in the
// way every real kind does (rule_kit.h).
#include <string>
#include <vector>

#include "verification/rule_kit.h"

namespace KestravaBase {
namespace testing_rules {

struct SampleCall {
  bool found;
  bool active;
  double now_s;
  double value;
};

class ProbeSignalRule final : public SignalRule {
 public:
  ProbeSignalRule(const std::string& name, Verification* owner) : SignalRule(name, owner) {}
  const char* Kind() const override { return "probe"; }
  void Sample(bool found, bool active, double now_s, double value) override {
    seen_ = seen_ || found;
    samples.push_back({found, active, now_s, value});
    step_failed_ = fail_steps;
  }
  bool Verdict(double& margin) const override {
    margin = kNaN;
    return true;
  }
  void Reset() override {
    ResetSignalState();
    samples.clear();
    ++resets;
  }
  RuleResult Result(double) override {
    return seen_ ? RuleResult(*this, true, "seen") : NeverRecorded();
  }
  void Violate(double from_s, double to_s) { AddViolation(from_s, to_s); }

  std::vector<SampleCall> samples;
  bool fail_steps = false;
  double limit = 0;
  int resets = 0;
};

// Declared like a signal kind's factory: numeric check, Declare, SetSignals,
// parameters.
inline ProbeSignalRule& DeclareProbe(Verification& registry, const std::string& name,
                                     const std::string& signal, const std::string& gate,
                                     double limit = 0) {
  RequireNonNegative(name, "the limit", limit);
  ProbeSignalRule& rule = registry.Declare<ProbeSignalRule>(name);
  rule.SetSignals(signal, gate);
  rule.limit = limit;
  return rule;
}

}  // namespace testing_rules
}  // namespace KestravaBase
