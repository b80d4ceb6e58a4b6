// The mode rule: the mode of a state machine in the model may change only
// along declared transitions, and the time spent in a mode may have a minimum
// and a maximum. Transitions and dwell limits are declarations: they survive
// runs and may be made at any time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "verification/kind_arithmetic.h"
#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

// A declared transition; NaN on either side matches any mode.
struct Transition {
  double from;
  double to;
};

// Dwell limits of one mode; NaN on either side means no limit on that side.
struct DwellLimits {
  double min_s;
  double max_s;
};

// Equal as declarations: NaN counts as equal to NaN.
bool SameMode(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A declared side matches a mode when it is NaN or that mode.
bool Matches(double declared, double mode) { return std::isnan(declared) || declared == mode; }

class ModeRule final : public Verification::Rule {
 public:
  ModeRule(const std::string& name, Verification* owner) : Rule(name, owner) { Reset(); }

  const char* Kind() const override { return "mode"; }

  void UpdateMode(double m) override {
    BeginUpdate();
    const double now = Now();
    if (std::isnan(m)) return;
    if (!has_mode_) {
      has_mode_ = true;
      mode_ = m;
      since_t_ = now;
      FindMaxDwell();
      return;
    }
    if (m == mode_) return;
    ++transitions_;
    const bool allowed = std::any_of(allowed_.begin(), allowed_.end(), [&](const Transition& t) {
      return Matches(t.from, mode_) && Matches(t.to, m);
    });
    if (!allowed) {
      failed_this_step_ = true;
      ++illegal_;
      AddViolation(now, now);
      messages_.Note([&] {
        return "illegal transition " + FormatNumber(mode_) + " \u2192 " + FormatNumber(m) + " at " +
               FormatTime(now);
      });
    }
    // An illegal change still ends the stay of the mode left and starts the
    // new one.
    CheckDwell(true, now);
    initial_stay_ = false;
    mode_ = m;
    since_t_ = now;
    FindMaxDwell();
  }

  void AllowTransition(double from, double to) override {
    const bool known = std::any_of(allowed_.begin(), allowed_.end(), [&](const Transition& t) {
      return SameMode(t.from, from) && SameMode(t.to, to);
    });
    if (!known) allowed_.push_back(Transition{from, to});
  }

  void SetDwell(double mode, double min_s, double max_s) override {
    if (std::isnan(mode)) {
      throw std::invalid_argument("verification rule '" + Name() + "': a dwell time needs a mode");
    }
    dwell_[mode] = DwellLimits{min_s, max_s};
    FindMaxDwell();
  }

  bool EndStep(double now_s) override {
    last_now_ = now_s;
    // The steps of an overlong stay fail as they come; its message is written
    // when the mode is left or the run ends.
    const bool passed = !failed_this_step_ && !OverMaxDwell(now_s);
    failed_this_step_ = false;
    return passed;
  }

  bool Verdict(double& margin) const override {
    margin = std::isfinite(lowest_dwell_margin_) ? lowest_dwell_margin_ : kNaN;
    return messages_.Count() == 0 && !OverMaxDwell(last_now_);
  }

  void Reset() override {
    has_mode_ = false;
    initial_stay_ = true;
    failed_this_step_ = false;
    mode_ = 0;
    since_t_ = 0;
    last_now_ = 0;
    transitions_ = 0;
    illegal_ = 0;
    lowest_dwell_margin_ = kInfinity;
    messages_.Reset();
    FindMaxDwell();
  }

  RuleResult Result(double end_s) override {
    // The final stay can still break its maximum; its minimum is not tested.
    if (has_mode_) CheckDwell(false, end_s);

    RuleResult result(*this, messages_.Count() == 0, "");
    const bool has_margin = std::isfinite(lowest_dwell_margin_);
    if (has_margin) result.margins["time_s"] = lowest_dwell_margin_;
    result.metrics["transitions"] = transitions_;
    result.metrics["illegal_transitions"] = illegal_;

    std::string text;
    if (messages_.Count() == 0) {
      text = std::to_string(transitions_) + " transition(s), all allowed";
      if (has_margin) text += "; lowest dwell margin " + FormatNumber(lowest_dwell_margin_) + " s";
    } else {
      const std::vector<std::string>& stored = messages_.Texts();
      for (std::size_t i = 0; i < stored.size(); ++i) text += (i == 0 ? "" : "; ") + stored[i];
      const auto unstored = messages_.Count() - static_cast<std::int32_t>(stored.size());
      if (unstored > 0) text += "; " + std::to_string(unstored) + " more";
    }
    result.explanation = std::move(text);
    return result;
  }

 private:
  // Checks the dwell limits of the current mode against its stay until now;
  // `leaving` when the mode is being left (the minimum is tested only then).
  void CheckDwell(bool leaving, double now) {
    auto it = dwell_.find(mode_);
    if (it == dwell_.end()) return;
    const DwellLimits& limits = it->second;
    const double stay = now - since_t_;
    // The run's first stay may have begun before the run: no minimum for it.
    if (!std::isnan(limits.min_s) && !initial_stay_ && leaving) {
      lowest_dwell_margin_ = std::min(stay - limits.min_s, lowest_dwell_margin_);
      if (stay < limits.min_s) {
        failed_this_step_ = true;
        AddViolation(since_t_, now);
        messages_.Note([&] {
          return "left mode " + FormatNumber(mode_) + " after " + FormatNumber(stay) + " s at " +
                 FormatTime(now) + " (min dwell " + FormatNumber(limits.min_s) + " s)";
        });
      }
    }
    if (!std::isnan(limits.max_s)) {
      lowest_dwell_margin_ = std::min(limits.max_s - stay, lowest_dwell_margin_);
      if (stay > limits.max_s) {
        AddViolation(since_t_ + limits.max_s, now);
        messages_.Note([&] {
          return "stayed in mode " + FormatNumber(mode_) + " for " + FormatNumber(stay) +
                 " s from " + FormatTime(since_t_) + " (max dwell " + FormatNumber(limits.max_s) +
                 " s)";
        });
      }
    }
  }

  // A mode is held past its maximum dwell at t.
  bool OverMaxDwell(double t) const {
    return has_mode_ && !std::isnan(max_dwell_s_) && t - since_t_ > max_dwell_s_;
  }

  // max_dwell_s_ := the current mode's maximum dwell; called whenever the
  // mode or the dwell limits change, so that a step does not search them.
  void FindMaxDwell() {
    const auto it = dwell_.find(mode_);
    max_dwell_s_ = it == dwell_.end() ? kNaN : it->second.max_s;
  }

  bool has_mode_;
  // Until the first change of the run.
  bool initial_stay_;
  // This step's update found a violation; cleared by EndStep.
  bool failed_this_step_;
  double mode_;
  double since_t_;
  double last_now_;
  std::int32_t transitions_;
  std::int32_t illegal_;
  double lowest_dwell_margin_;
  // The maximum dwell of mode_, NaN when it has none (FindMaxDwell).
  double max_dwell_s_ = kNaN;
  // Illegal changes and dwell violations: all counted, the first five kept.
  ViolationLog messages_{5};
  std::vector<Transition> allowed_;
  std::map<double, DwellLimits> dwell_;
};

}  // namespace

Verification::Rule* Verification::Mode(const std::string& name) { return &Declare<ModeRule>(name); }

}  // namespace KestravaBase
