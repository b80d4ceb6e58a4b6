#include <cmath>
#include <stdexcept>

#include "verification/rule_result.h"
#include "verification/verification.h"

namespace KestravaBase {

SignalRule::SignalRule(const std::string& name, Verification* owner) : Rule(name, owner) {
  MarkSampled();
}

void SignalRule::SetSignals(const std::string& signal, const std::string& gate) {
  if (signal.empty()) {
    throw std::invalid_argument("verification rule '" + Name() + "' needs a signal name");
  }
  signal_ = signal;
  gate_ = gate;
  SignalsChanged();
}

bool SignalRule::EndStep(double /*now_s*/) {
  const bool passed = !step_failed_;
  step_failed_ = false;
  return passed;
}

RuleResult SignalRule::NeverRecorded() const {
  RuleResult result(*this, false, "signal '" + signal_ + "' was never recorded");
  result.error = true;
  result.violations.clear();
  return result;
}

void SignalRule::ResetSignalState() {
  seen_ = false;
  step_failed_ = false;
}

}  // namespace KestravaBase
