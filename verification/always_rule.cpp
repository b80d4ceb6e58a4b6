// The always rule: a condition the model reports once per step must hold. A
// failing stretch counts as a violation once it has lasted the debounce time;
// shorter stretches are counted apart as ignored.
#include <cmath>
#include <cstdint>
#include <string>

#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

// A margin and the time it was reported.
struct TimedMargin {
  double margin;
  double t;
};

class AlwaysRule final : public Verification::Rule {
 public:
  AlwaysRule(const std::string& name, Verification* owner) : Rule(name, owner) { Reset(); }

  const char* Kind() const override { return "always"; }

  void SetDebounce(double debounce_s) { debounce_s_ = debounce_s > 0 ? debounce_s : 0; }

  void UpdateAlways(bool ok, double margin) override {
    BeginUpdate();
    const double now = Now();
    ++checked_steps_;
    if (ok) {
      if (stretch_open_) CloseStretch(now);
      if (!std::isnan(margin) && margin < lowest_.margin) lowest_ = {margin, now};
      return;
    }
    if (!stretch_open_) {
      stretch_start_ = now;
      stretch_open_ = true;
      stretch_reached_ = false;
      stretch_lowest_ = {kInfinity, now};
      if (!std::isnan(margin) && margin != kInfinity) stretch_lowest_ = {margin, now};
    } else {
      if (!std::isnan(margin) && margin < stretch_lowest_.margin) stretch_lowest_ = {margin, now};
      if (stretch_reached_) {
        failing_now_ = true;
        return;
      }
    }
    if (now - stretch_start_ >= debounce_s_) {
      stretch_reached_ = true;
      failing_now_ = true;
    } else {
      failing_now_ = false;
    }
  }

  bool EndStep(double now_s) override {
    bool passed = true;
    if (UpdatedThisStep()) {
      passed = !failing_now_;
    } else if (stretch_open_) {
      // A step without an update ends the stretch as an ok update would.
      CloseStretch(now_s);
    }
    failing_now_ = false;
    return passed;
  }

  bool Verdict(double& margin) const override {
    margin = std::isfinite(lowest_.margin) ? lowest_.margin : kNaN;
    const bool failing_open = stretch_open_ && stretch_reached_;
    if (failing_open && std::isfinite(stretch_lowest_.margin)) {
      margin =
          std::isnan(margin) ? stretch_lowest_.margin : std::fmin(margin, stretch_lowest_.margin);
    }
    return violation_count_ == 0 && !failing_open;
  }

  void Reset() override {
    stretch_open_ = false;
    stretch_reached_ = false;
    failing_now_ = false;
    stretch_start_ = 0;
    stretch_lowest_ = {kInfinity, kNaN};
    lowest_ = {kInfinity, kNaN};
    violated_s_ = 0;
    violation_count_ = 0;
    ignored_ = 0;
    checked_steps_ = 0;
    ClearViolations();
  }

  RuleResult Result(double end_s) override {
    if (stretch_open_) CloseStretch(end_s);
    if (checked_steps_ == 0) return RuleResult(*this, true, "never checked");

    RuleResult result(*this, violation_count_ == 0, "");
    const bool has_lowest = std::isfinite(lowest_.margin);
    if (has_lowest) result.margins["value"] = lowest_.margin;
    result.metrics["checked_steps"] = checked_steps_;
    result.metrics["violations"] = violation_count_;
    result.metrics["violated_s"] = violated_s_;
    if (debounce_s_ > 0) result.metrics["ignored_shorter_than_debounce"] = ignored_;

    std::string text;
    if (result.pass) {
      text = "held at " + std::to_string(checked_steps_) + " checked step(s)";
      if (has_lowest) {
        text += "; lowest margin " + FormatNumber(lowest_.margin) + " at " + FormatTime(lowest_.t);
      }
    } else {
      const Interval& first = Violations().front();
      text = "violated " + std::to_string(violation_count_) + " time(s), " +
             FormatNumber(violated_s_) + " s in total, first " + FormatTime(first.from_s);
      if (first.to_s > first.from_s) text += "\u2013" + FormatNumber(first.to_s) + " s";
      if (has_lowest) {
        text += "; worst margin " + FormatNumber(lowest_.margin) + " at " + FormatTime(lowest_.t);
      }
    }
    result.explanation = std::move(text);
    return result;
  }

 private:
  // Ends the open stretch at t: a violation when it reached the debounce
  // time, otherwise an ignored short stretch.
  void CloseStretch(double t) {
    stretch_open_ = false;
    const double length = t - stretch_start_;
    if (stretch_reached_ || length >= debounce_s_) {
      ++violation_count_;
      violated_s_ += length;
      AddViolation(stretch_start_, t);
      if (!std::isnan(stretch_lowest_.margin) && stretch_lowest_.margin < lowest_.margin) {
        lowest_ = stretch_lowest_;
      }
    } else {
      ++ignored_;
      // A failure, however short, leaves no margin above 0.
      if (lowest_.margin > 0) lowest_ = {0, stretch_start_};
    }
  }

  bool stretch_open_;
  bool stretch_reached_;
  // This step's update failed with the stretch reached; cleared by EndStep.
  bool failing_now_;
  double stretch_start_;
  TimedMargin stretch_lowest_;
  TimedMargin lowest_;
  double violated_s_;
  std::int32_t violation_count_;
  std::int32_t ignored_;
  std::uint64_t checked_steps_;
  double debounce_s_ = 0;
};

}  // namespace

Verification::Rule* Verification::Always(const std::string& name, double debounce_s) {
  AlwaysRule& rule = Declare<AlwaysRule>(name);
  rule.SetDebounce(debounce_s);
  return &rule;
}

}  // namespace KestravaBase
