#pragma once
// What a rule kind's file needs, in one include.
//
// A kind is one file, verification/<kind>_rule.cpp, holding:
//   - its class in an unnamed namespace, derived from Verification::Rule (the
//     update-driven kinds) or SignalRule (the signal-driven kinds), with a
//     constructor (const std::string& name, Verification* owner) that leaves
//     the rule in its reset state;
//   - its factory, a member of Verification declared in verification.h, which
//     runs the kind's numeric checks (RequireNonNegative ...), then
//     Declare<TheKind>(name), then SetSignals for a signal kind, then stores
//     the parameters and returns the rule.
// The kind overrides Kind, Verdict, Reset, EndStep (the update-driven kinds;
// SignalRule has it), Result, and its own update operation (or Sample, and
// Judge returning &Verification::SampleAll<TheKind>).
// Its update operation starts with BeginUpdate(); its Reset of a signal kind
// calls ResetSignalState() (the registry itself clears the step flags and the
// violation intervals before Reset). Violations go through AddViolation, which
// keeps the cap. Texts use FormatNumber and FormatTime; results are
// RuleResult records (a signal kind whose signal was never seen returns
// NeverRecorded()). Its tests go in tests/verification/<kind>_rule_test.cpp.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "verification/number_format.h"
#include "verification/rule_result.h"
#include "verification/verification.h"

namespace KestravaBase {

template <class Kind>
Kind& Verification::Declare(const std::string& name) {
  if (name.empty()) throw std::invalid_argument("a verification rule needs a name");
  Rule* rule = nullptr;
  auto it = rules_.find(name);
  if (it != rules_.end()) {
    rule = it->second.get();
  } else {
    // Room in the creation order first, so nothing can fail between the
    // insertion into the map and the append.
    order_.reserve(order_.size() + 1);
    std::unique_ptr<Rule> created(new Kind(name, this));
    rule = created.get();
    rules_.emplace(name, std::move(created));
    order_.push_back(rule);
    signals_stale_ = true;
    ++verdicts_version_;
  }
  Kind* kind = dynamic_cast<Kind*>(rule);
  if (kind == nullptr) {
    throw std::invalid_argument("verification rule '" + name + "' is already a " + rule->Kind() +
                                " rule");
  }
  return *kind;
}

template <class Kind>
bool Verification::SampleAll(Verification& registry, const SignalSlot* slot, const SignalSlot* end,
                             const SignalSample* samples) {
  const double now = registry.now_s_;
  bool passed = true;
  std::uint64_t first_failures = 0;
  for (; slot != end; ++slot) {
    Kind* rule = static_cast<Kind*>(slot->rule);
    bool active = true;
    if (slot->gate != kNoSignal) {
      active = GateOpen(samples[slot->gate].found, samples[slot->gate].value);
    }
    const SignalSample& sample = samples[slot->signal];
    // The kind is final: the call is direct and inlined.
    rule->Sample(sample.found, active, now, sample.value);
    const bool ok = rule->TakeStepVerdict();
    // Without a branch: which rules fail which steps follows the model.
    first_failures += !ok & !rule->failed_once_;
    rule->failed_once_ |= !ok;
    passed &= ok;
  }
  registry.verdicts_version_ += first_failures;
  return passed;
}

// The allowance of the projected tests (percent, wear): an allowed amount is
// multiplied by this before it is compared.
constexpr double kProjectionAllowance = 1.000000000001;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The run's time still to come after now_s: end_s - now_s, and 0 when that is
// negative or NaN.
inline double RemainingTime(double end_s, double now_s) {
  const double rem = end_s - now_s;
  return rem > 0 ? rem : 0;
}

// A stretch of time that opens at one moment and, when it closes, becomes a
// violation interval (an over-limit stretch, an excursion, an exceedance).
// NaN start: no stretch open.
class OpenStretch {
 public:
  bool IsOpen() const { return !std::isnan(from_s_); }
  double From() const { return from_s_; }
  // Opens the stretch at t unless one is open already.
  void Open(double t) {
    if (!IsOpen()) from_s_ = t;
  }
  // Closes the open stretch at t and returns it as an interval; nothing when
  // no stretch is open. The kind records it with AddViolation.
  std::optional<Interval> Close(double t) {
    if (!IsOpen()) return std::nullopt;
    const Interval closed{from_s_, t};
    from_s_ = kNaN;
    return closed;
  }
  void Reset() { from_s_ = kNaN; }

 private:
  double from_s_ = kNaN;
};

}  // namespace KestravaBase
