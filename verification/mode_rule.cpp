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
    // Most steps report the mode held: one comparison, no call. A NaN on
    // either side is never equal, so the first mode and a NaN report take
    // the other path too.
    if (m == mode_) return;
    ChangeMode(m);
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
    FindDwell();
  }

  bool EndStep(double now_s) override {
    last_now_ = now_s;
    // The steps of an overlong stay fail as they come; its message is written
    // when the mode is left or the run ends.
    const bool passed = !(failed_this_step_ | OverMaxDwell(now_s));
    failed_this_step_ = false;
    return passed;
  }

  bool Verdict(double& margin) const override {
    margin = std::isfinite(lowest_dwell_margin_) ? lowest_dwell_margin_ : kNaN;
    return messages_.Count() == 0 && !OverMaxDwell(last_now_);
  }

  void Reset() override {
    initial_stay_ = true;
    failed_this_step_ = false;
    mode_ = kNaN;
    since_t_ = 0;
    last_now_ = 0;
    transitions_ = 0;
    illegal_ = 0;
    lowest_dwell_margin_ = kInfinity;
    messages_.Reset();
    FindDwell();
  }

  RuleResult Result(double end_s) override {
    // The final stay can still break its maximum; its minimum is not tested.
    if (HasMode()) CheckDwell(false, end_s);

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
  bool HasMode() const { return !std::isnan(mode_); }

  // A report other than the mode held: the run's first mode, a change, or a
  // NaN (ignored). Out of line, so that the held mode's path stays a leaf.
  [[gnu::noinline]] void ChangeMode(double m) {
    if (std::isnan(m)) return;
    const double now = Now();
    if (!HasMode()) {
      mode_ = m;
      since_t_ = now;
      FindDwell();
      return;
    }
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
    FindDwell();
  }

  // Checks the dwell limits of the current mode against its stay until now;
  // `leaving` when the mode is being left (the minimum is tested only then).
  void CheckDwell(bool leaving, double now) {
    if (!has_dwell_) return;
    const DwellLimits limits{min_dwell_s_, max_dwell_s_};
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

  // A mode is held past its maximum dwell at t (max_dwell_s_ is NaN without
  // a mode or a maximum, and then no stay is over it).
  bool OverMaxDwell(double t) const { return t - since_t_ > max_dwell_s_; }

  // Keeps the current mode's dwell limits at hand; called whenever the mode
  // or the dwell limits change, so that neither a step nor a change of mode
  // searches them twice.
  void FindDwell() {
    const auto it = HasMode() ? dwell_.find(mode_) : dwell_.end();
    has_dwell_ = it != dwell_.end();
    min_dwell_s_ = has_dwell_ ? it->second.min_s : kNaN;
    max_dwell_s_ = has_dwell_ ? it->second.max_s : kNaN;
  }

  // What a step reads, in the object's first line: the current mode (NaN
  // before the run's first), the start of its stay and its maximum dwell
  // (NaN when it has none: FindDwell).
  double mode_;
  double since_t_;
  double max_dwell_s_ = kNaN;
  // This step's update found a violation; cleared by EndStep.
  bool failed_this_step_;
  // Until the first change of the run.
  bool initial_stay_;
  // The current mode has dwell limits; its minimum (NaN when none).
  bool has_dwell_ = false;
  double min_dwell_s_ = kNaN;
  double last_now_;
  std::int32_t transitions_;
  std::int32_t illegal_;
  double lowest_dwell_margin_;
  // Illegal changes and dwell violations: all counted, the first five kept.
  ViolationLog messages_{5};
  std::vector<Transition> allowed_;
  std::map<double, DwellLimits> dwell_;
};

}  // namespace

Verification::Rule* Verification::Mode(const std::string& name) { return &Declare<ModeRule>(name); }

}  // namespace KestravaBase
