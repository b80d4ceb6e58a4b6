// The percent rule: a signal must be on (non-zero) for at least a share of
// the time its gate is open. A step fails as soon as the share is certain to
// fall short, assuming every remaining second of the run is active and on.
#include <cmath>
#include <cstdint>
#include <string>

#include "verification/kind_arithmetic.h"
#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

class PercentRule final : public SignalRule {
 public:
  PercentRule(const std::string& name, Verification* owner) : SignalRule(name, owner) { Reset(); }

  const char* Kind() const override { return "percent"; }
  Verification::StepJudge Judge() const override { return &Verification::SampleAll<PercentRule>; }

  void SetPercent(double percent) {
    percent_ = percent;
    off_share_ = 1 - percent / 100;
  }

  void Sample(bool found, bool gate_open, double now, double value) override {
    seen_ = seen_ || found;
    // A sample whose signal is missing is neither active nor on.
    const bool active = found && gate_open;
    if (has_prev_ && prev_active_) {
      const double dt = now - prev_t_;
      active_s_ += dt;
      if (prev_on_) on_s_ += dt;
    }
    const bool on = found && !std::isnan(value) && value != 0;
    if (on || !active) CloseExcursion(now);
    if (active && !on && !excursion_.IsOpen()) {
      ++excursions_;
      excursion_.Open(now);
    }
    prev_t_ = now;
    has_prev_ = true;
    prev_active_ = active;
    prev_on_ = on;

    const double off = active_s_ - on_s_;
    const double allowed_off = off_share_ * (active_s_ + RemainingTime(EndTime(), now));
    step_failed_ = off > 0 && CertainToExceed(off, allowed_off);
    if (step_failed_) failed_from_.Mark(now);
  }

  bool Verdict(double& margin) const override {
    margin = active_s_ > 0 ? 100 * on_s_ / active_s_ - percent_ : kNaN;
    return !failed_from_.IsSet();
  }

  void Reset() override {
    ResetSignalState();
    has_prev_ = false;
    prev_active_ = false;
    prev_on_ = false;
    prev_t_ = 0;
    active_s_ = 0;
    on_s_ = 0;
    failed_from_.Reset();
    excursions_ = 0;
    excursion_.Reset();
  }

  RuleResult Result(double end_s) override {
    CloseExcursion(end_s);
    if (!seen_) return NeverRecorded();
    if (active_s_ <= 0) {
      ClearViolations();
      return RuleResult(*this, true, Signal() + " was never active");
    }

    const double share = 100 * on_s_ / active_s_;
    RuleResult result(*this, share >= percent_,
                      Signal() + " held " + FormatNumber(share) + " % of " +
                          FormatNumber(active_s_) + " s (needs " + FormatNumber(percent_) +
                          " %), " + std::to_string(excursions_) + " excursion(s)");
    result.margins["percent"] = share - percent_;
    result.metrics["signal"] = Signal();
    result.metrics["percent"] = share;
    result.metrics["active_s"] = active_s_;
    result.metrics["excursions"] = excursions_;
    if (failed_from_.IsSet()) {
      result.metrics["failed_from_s"] = failed_from_.At();
      result.explanation += "; certain to fail from " + FormatTime(failed_from_.At());
    }
    if (const Interval* longest = LongestInterval(Violations())) {
      result.explanation += "; longest excursion " + FormatTime(longest->from_s) + "\u2013" +
                            FormatNumber(longest->to_s) + " s";
    }
    // The excursions of a passing rule are not violations.
    if (result.pass) result.violations.clear();
    return result;
  }

 private:
  // Ends an open excursion at t and records it.
  void CloseExcursion(double t) { AddViolation(excursion_.Close(t)); }

  bool has_prev_;
  bool prev_active_;
  bool prev_on_;
  double prev_t_;
  // Total length of the intervals that began with an active sample, and of
  // those that began with one that was on.
  double active_s_;
  double on_s_;
  FirstMoment failed_from_;
  std::int32_t excursions_;
  OpenStretch excursion_;
  double percent_ = 0;
  // The share of active time allowed off: 1 - percent_ / 100, set with it.
  double off_share_ = 1;
};

}  // namespace

Verification::Rule* Verification::Percent(const std::string& name, const std::string& signal,
                                          const std::string& gate, double percent) {
  PercentRule& rule = Declare<PercentRule>(name);
  rule.SetSignals(signal, gate);
  rule.SetPercent(percent);
  return &rule;
}

}  // namespace KestravaBase
