// The energy rule: the time integral of a signal, scaled by a factor, must
// stay within a budget. Each sample's value is held until the next sample.
#include <cmath>
#include <string>

#include "verification/kind_arithmetic.h"
#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

class EnergyRule final : public SignalRule {
 public:
  EnergyRule(const std::string& name, Verification* owner) : SignalRule(name, owner) { Reset(); }

  const char* Kind() const override { return "energy"; }
  Verification::StepJudge Judge() const override { return &Verification::SampleAll<EnergyRule>; }

  void SetBudget(double factor, double budget) {
    factor_ = std::isnan(factor) ? 1 : factor;
    budget_ = budget;
  }

  void Sample(bool found, bool active, double now, double value) override {
    seen_ = seen_ || found;
    // The interval belongs to the sample that began it, whatever this one is.
    if (previous_.usable) {
      const double dt = previous_.SpanTo(now);
      energy_ += previous_.value * dt * factor_;
      active_s_ += dt;
    }
    previous_.Take(Usable(found, active, value), value, now);
    // A negative factor or negative values can bring the energy back under.
    step_failed_ = energy_ > budget_;
    if (step_failed_) exceeded_from_.Mark(now);
  }

  bool Verdict(double& margin) const override {
    margin = budget_ - energy_;
    return budget_ >= energy_;
  }

  void Reset() override {
    ResetSignalState();
    previous_.Reset();
    energy_ = 0;
    active_s_ = 0;
    exceeded_from_.Reset();
  }

  RuleResult Result(double end_s) override {
    if (!seen_) return NeverRecorded();
    if (exceeded_from_.IsSet()) AddViolation(exceeded_from_.At(), end_s);

    RuleResult result(*this, budget_ >= energy_,
                      "energy of " + Signal() + ": " + FormatNumber(energy_) + " (budget " +
                          FormatNumber(budget_) + ")");
    if (!result.pass) result.explanation += ", exceeded from " + FormatTime(exceeded_from_.At());
    result.margins["energy"] = budget_ - energy_;
    result.metrics["signal"] = Signal();
    result.metrics["energy"] = energy_;
    result.metrics["active_s"] = active_s_;
    return result;
  }

 private:
  PreviousSample previous_;
  double energy_;
  // Total length of the intervals that began with a usable sample.
  double active_s_;
  FirstMoment exceeded_from_;
  double factor_ = 1;
  double budget_ = 0;
};

}  // namespace

Verification::Rule* Verification::Energy(const std::string& name, const std::string& signal,
                                         const std::string& gate, double factor, double budget) {
  EnergyRule& rule = Declare<EnergyRule>(name);
  rule.SetSignals(signal, gate);
  rule.SetBudget(factor, budget);
  return &rule;
}

}  // namespace KestravaBase
