// The rate rule: a signal must not change faster than a limit per second.
// Rates are taken between two successive usable samples; a gap starts afresh.
#include <cmath>
#include <string>

#include "verification/kind_arithmetic.h"
#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

class RateRule final : public SignalRule {
 public:
  RateRule(const std::string& name, Verification* owner) : SignalRule(name, owner) { Reset(); }

  const char* Kind() const override { return "rate"; }
  Verification::StepJudge Judge() const override { return &Verification::SampleAll<RateRule>; }

  void SetLimit(double rate_limit) { rate_limit_ = rate_limit; }

  void Sample(bool found, bool active, double now, double value) override {
    seen_ = seen_ || found;
    // A missing, inactive or unusable sample breaks the chain: no rate spans it, and any
    // over-limit stretch ends here.
    if (!Usable(found, active, value)) {
      previous_.usable = false;
      CloseOverLimit(now);
      return;
    }
    // A sample no later than the previous one gives no rate, but it still becomes the previous
    // one.
    if (previous_.usable && now > previous_.t) {
      const double rate = std::fabs(value - previous_.value) / previous_.SpanTo(now);
      // Any comparison with NaN is false, so the first rate is always taken as the maximum.
      if (std::isnan(max_rate_) || max_rate_ < rate) {
        max_rate_ = rate;
        max_rate_t_ = now;
      }
      // With values 2 then 5 and a span of 0.5 s, the rate is 3 / 0.5 = 6/s. Against a limit of
      // 4/s the step fails and an over-limit stretch opens at now.
      step_failed_ = rate > rate_limit_;
      if (step_failed_) {
        over_limit_.Open(now);
      } else {
        CloseOverLimit(now);
      }
    }
    previous_.Take(true, value, now);
  }

  bool Verdict(double& margin) const override {
    margin = rate_limit_ - max_rate_;
    // With no rate at all, the rule passes and the margin is NaN.
    return std::isnan(max_rate_) || rate_limit_ >= max_rate_;
  }

  void Reset() override {
    ResetSignalState();
    previous_.Reset();
    max_rate_ = kNaN;
    max_rate_t_ = kNaN;
    over_limit_.Reset();
  }

  RuleResult Result(double end_s) override {
    // A stretch still open at the end is closed first, so it counts among the violations.
    CloseOverLimit(end_s);
    if (!seen_) return NeverRecorded();
    // Found samples that never formed a rate, such as a single usable one, pass with this text.
    if (std::isnan(max_rate_)) return RuleResult(*this, true, Signal() + " was never active");

    RuleResult result(*this, rate_limit_ >= max_rate_,
                      Signal() + " changes at most " + FormatNumber(max_rate_) + "/s, at " +
                          FormatTime(max_rate_t_) + " (limit " + FormatNumber(rate_limit_) + "/s)");
    if (!result.pass) {
      result.explanation += "; over the limit " + std::to_string(Violations().size()) + " time(s)";
    }
    result.margins["rate"] = rate_limit_ - max_rate_;
    result.metrics["signal"] = Signal();
    result.metrics["max_rate"] = max_rate_;
    return result;
  }

 private:
  // Ends an open over-limit stretch at t and records it.
  void CloseOverLimit(double t) { AddViolation(over_limit_.Close(t)); }

  PreviousSample previous_;
  // The largest rate of the run and its time; NaN before the first rate.
  double max_rate_;
  double max_rate_t_;
  OpenStretch over_limit_;
  double rate_limit_ = 0;
};

}  // namespace

Verification::Rule* Verification::Rate(const std::string& name, const std::string& signal,
                                       const std::string& gate, double max_rate) {
  // The limit is checked before the rule is declared.
  RequireNonNegative(name, "the rate limit", max_rate);
  RateRule& rule = Declare<RateRule>(name);
  rule.SetSignals(signal, gate);
  rule.SetLimit(max_rate);
  return &rule;
}

}  // namespace KestravaBase
