/*
 * Holds what the signal-driven rules share: their signal and gate names, the step verdict, and the
 * error record for a signal never seen. SetSignals rejects an empty signal name and calls
 * SignalsChanged.
 */
#include <cmath>
#include <stdexcept>

#include "verification/rule_kit.h"

namespace KestravaBase {

SignalRule::SignalRule(const std::string& name, Verification* owner)
    : Rule(name, owner), names_(new Names) {
  // Marked as sampled, so both EndStep forms and IndexSignals ask it for its signal name.
  MarkSampled();
}

void SignalRule::SetSignals(const std::string& signal, const std::string& gate) {
  if (signal.empty()) {
    throw std::invalid_argument("verification rule '" + Name() + "' needs a signal name");
  }
  names_->signal = signal;
  names_->gate = gate;
  SignalsChanged();
}

bool SignalRule::EndStep(double /*now_s*/) { return TakeStepVerdict(); }

Verification::StepJudge SignalRule::Judge() const { return &Verification::SampleAll<SignalRule>; }

RuleResult SignalRule::NeverRecorded() const {
  RuleResult result(*this, false, "signal '" + names_->signal + "' was never recorded");
  result.error = true;
  result.violations.clear();
  return result;
}

void SignalRule::ResetSignalState() {
  seen_ = false;
  step_failed_ = false;
}

}  // namespace KestravaBase
