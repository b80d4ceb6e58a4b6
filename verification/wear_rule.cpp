// The wear rule: limits how often a signal reverses its direction (beyond a
// dead band) and how far it travels, both per hour of active time. A step
// fails as soon as the end result is certain to fail, assuming every
// remaining second of the run is active.
#include <cmath>
#include <cstdint>
#include <string>

#include "verification/kind_arithmetic.h"
#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

constexpr double kSecondsPerHour = 3600;

class WearRule final : public SignalRule {
 public:
  WearRule(const std::string& name, Verification* owner) : SignalRule(name, owner) { Reset(); }

  const char* Kind() const override { return "wear"; }
  Verification::StepJudge Judge() const override { return &Verification::SampleAll<WearRule>; }

  void SetLimits(double max_reversals_per_h, double max_travel_per_h, double dead_band) {
    max_reversals_per_h_ = max_reversals_per_h;
    max_travel_per_h_ = max_travel_per_h;
    dead_band_ = dead_band > 0 ? dead_band : 0;
    ForgetAllowances();
  }

  void Sample(bool found, bool active, double now, double value) override {
    seen_ = seen_ || found;
    const bool usable = Usable(found, active, value);
    if (usable && previous_.usable) {
      active_s_ += previous_.SpanTo(now);
      travel_ += std::fabs(value - previous_.value);
      TrackDirection(value);
    } else if (usable) {
      // Every usable stretch tracks its reversals afresh; nothing is counted
      // across a gap.
      direction_ = 0;
      anchor_ = value;
    }
    previous_.Take(usable, value, now);

    const double seconds = active_s_ + RemainingTime(EndTime(), now);
    if (!(seconds >= allowances_.from_s && seconds <= allowances_.to_s)) {
      RefreshAllowances(seconds);
    }
    step_failed_ =
        Exceeds(reversals_, allowances_.reversals, max_reversals_per_h_, seconds) ||
        Exceeds(travel_, allowances_.travel, max_travel_per_h_, seconds);
    if (step_failed_) failed_from_.Mark(now);
  }

  bool Verdict(double& margin) const override {
    margin = kNaN;
    return !failed_from_.IsSet();
  }

  void Reset() override {
    ResetSignalState();
    previous_.Reset();
    travel_ = 0;
    active_s_ = 0;
    extreme_ = 0;
    anchor_ = 0;
    failed_from_.Reset();
    direction_ = 0;
    reversals_ = 0;
    ForgetAllowances();
  }

  RuleResult Result(double end_s) override {
    if (!seen_) return NeverRecorded();
    if (active_s_ <= 0) return RuleResult(*this, true, Signal() + " was never active");
    if (failed_from_.IsSet()) AddViolation(failed_from_.At(), end_s);

    const double hours = active_s_ / kSecondsPerHour;
    const double reversals_h = reversals_ / hours;
    const double travel_h = travel_ / hours;
    RuleResult result(*this, true, "");
    result.metrics["signal"] = Signal();
    result.metrics["reversals"] = reversals_;
    result.metrics["reversals_per_h"] = reversals_h;
    result.metrics["travel"] = travel_;
    result.metrics["travel_per_h"] = travel_h;
    result.metrics["active_s"] = active_s_;

    std::string text = Signal() + ": " + FormatNumber(reversals_h) + " reversals/h";
    if (!std::isnan(max_reversals_per_h_)) {
      result.margins["reversals_per_h"] = max_reversals_per_h_ - reversals_h;
      text += " (limit " + FormatNumber(max_reversals_per_h_) + ")";
    }
    text += ", travel " + FormatNumber(travel_h) + "/h";
    if (!std::isnan(max_travel_per_h_)) {
      result.margins["travel_per_h"] = max_travel_per_h_ - travel_h;
      text += " (limit " + FormatNumber(max_travel_per_h_) + ")";
    }
    text += " over " + FormatNumber(active_s_) + " s";
    if (failed_from_.IsSet()) text += "; certain to fail from " + FormatTime(failed_from_.At());
    for (const auto& margin : result.margins) result.pass = result.pass && margin.second >= 0;
    result.explanation = std::move(text);
    return result;
  }

 private:
  // The projected test of one limit: whether it is set and the amount is
  // certain to exceed it over `seconds` of active time.
  static bool ExceedsExactly(double amount, double limit_per_h, double seconds) {
    return !std::isnan(limit_per_h) &&
           CertainToExceed(amount, limit_per_h * (seconds / kSecondsPerHour));
  }

  // Dividing by the hour at every step was the rule's largest cost. The
  // allowance a limit gives, limit_per_h * (seconds / kSecondsPerHour) *
  // kProjectionAllowance, only moves one way as `seconds` grows (each
  // rounding keeps the order), so over a range of seconds it lies between
  // its values at the two ends; an amount at or below both passes, one
  // above both fails, and only one in between needs the exact test. The
  // seconds move little while the signal is active (the active time grows
  // as the remaining time shrinks) and the range is refreshed when they
  // leave it.
  struct Bounds {
    double low = kNaN;
    double high = kNaN;
  };
  struct Allowances {
    double from_s = kNaN;
    double to_s = kNaN;
    Bounds reversals;
    Bounds travel;
  };

  static bool Exceeds(double amount, const Bounds& bounds, double limit_per_h, double seconds) {
    if (amount <= bounds.low) return false;
    if (amount > bounds.high) return true;
    return ExceedsExactly(amount, limit_per_h, seconds);
  }

  static Bounds BoundsOf(double limit_per_h, double from_s, double to_s) {
    // No limit never fails: every amount but NaN is at or below infinity.
    if (std::isnan(limit_per_h)) return Bounds{kInfinity, kInfinity};
    const double a = limit_per_h * (from_s / kSecondsPerHour) * kProjectionAllowance;
    const double b = limit_per_h * (to_s / kSecondsPerHour) * kProjectionAllowance;
    if (std::isnan(a) || std::isnan(b)) return Bounds{};
    return a <= b ? Bounds{a, b} : Bounds{b, a};
  }

  void RefreshAllowances(double seconds) {
    const double reach = std::fabs(seconds) * 0x1p-7;
    allowances_.from_s = seconds - reach;
    allowances_.to_s = seconds + reach;
    allowances_.reversals =
        BoundsOf(max_reversals_per_h_, allowances_.from_s, allowances_.to_s);
    allowances_.travel = BoundsOf(max_travel_per_h_, allowances_.from_s, allowances_.to_s);
  }
  void ForgetAllowances() { allowances_ = Allowances(); }

  // Follows the direction of movement of a usable stretch and counts a
  // reversal when the value comes back from its extreme by more than the
  // dead band.
  void TrackDirection(double value) {
    if (direction_ != 0) {
      if ((value - extreme_) * direction_ > 0) {
        extreme_ = value;
      } else if ((extreme_ - value) * direction_ > dead_band_) {
        ++reversals_;
        direction_ = -direction_;
        extreme_ = value;
      }
    } else if (value - anchor_ > dead_band_) {
      direction_ = 1;
      extreme_ = value;
    } else if (anchor_ - value > dead_band_) {
      direction_ = -1;
      extreme_ = value;
    }
  }

  PreviousSample previous_;
  // Total absolute change, and the time it was measured over.
  double travel_;
  double active_s_;
  // The furthest value in the current direction of movement.
  double extreme_;
  // The first value of the current usable stretch.
  double anchor_;
  FirstMoment failed_from_;
  // +1 rising, -1 falling, 0 not yet known.
  std::int32_t direction_;
  std::int32_t reversals_;
  Allowances allowances_;
  double max_reversals_per_h_ = kNaN;
  double max_travel_per_h_ = kNaN;
  double dead_band_ = 0;
};

}  // namespace

Verification::Rule* Verification::Wear(const std::string& name, const std::string& signal,
                                       const std::string& gate, double max_reversals_per_h,
                                       double max_travel_per_h, double dead_band) {
  WearRule& rule = Declare<WearRule>(name);
  rule.SetSignals(signal, gate);
  rule.SetLimits(max_reversals_per_h, max_travel_per_h, dead_band);
  return &rule;
}

}  // namespace KestravaBase
