// The response rule: every rising edge of a trigger must be answered by the
// response within a deadline, and the answer then held for a minimum time.
// One trigger is pending at a time; edges while one waits are only counted.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "verification/kind_arithmetic.h"
#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

class ResponseRule final : public Verification::Rule {
 public:
  ResponseRule(const std::string& name, Verification* owner) : Rule(name, owner) { Reset(); }

  const char* Kind() const override { return "response"; }

  void SetLimits(double deadline_s, double hold_s) {
    deadline_s_ = deadline_s;
    hold_s_ = hold_s > 0 ? hold_s : 0;
  }

  void UpdateResponse(bool trigger, bool response) override {
    BeginUpdate();
    const bool rising = trigger & !prev_trigger_;
    prev_trigger_ = trigger;
    // Most steps change nothing: no trigger edge, and either nothing pending
    // or a pending trigger still unanswered. One test for all of them.
    if (rising | (waiting_ & (holding_ | response))) Advance(rising, response);
  }

  bool EndStep(double now_s) override {
    last_now_ = now_s;
    // Every step after the deadline fails until the trigger is answered.
    // Without branches: which steps fail follows the model.
    const bool overdue = waiting_ & !holding_ & !(now_s - trigger_t_ <= deadline_s_);
    const bool passed = !(failed_this_step_ | overdue);
    failed_this_step_ = false;
    return passed;
  }

  bool Verdict(double& margin) const override {
    margin = std::isfinite(lowest_margin_) ? lowest_margin_ : kNaN;
    bool overdue = false;
    if (waiting_ && !holding_) {
      const double age = last_now_ - trigger_t_;
      if (age > deadline_s_) {
        overdue = true;
        margin =
            std::min(deadline_s_ - age, std::isfinite(lowest_margin_) ? lowest_margin_ : kInfinity);
      }
    }
    return failures_.Count() == 0 && !overdue;
  }

  void Reset() override {
    prev_trigger_ = false;
    waiting_ = false;
    holding_ = false;
    failed_this_step_ = false;
    trigger_t_ = 0;
    response_t_ = 0;
    last_now_ = 0;
    triggers_ = 0;
    ignored_triggers_ = 0;
    answered_ = 0;
    inconclusive_ = 0;
    lowest_margin_ = kInfinity;
    slowest_ = -kInfinity;
    failures_.Reset();
    notes_.clear();
  }

  RuleResult Result(double end_s) override {
    if (waiting_) ClosePending(end_s);

    RuleResult result(*this, failures_.Count() == 0, "");
    if (std::isfinite(lowest_margin_)) result.margins["time_s"] = lowest_margin_;
    result.metrics["triggers"] = triggers_;
    result.metrics["answered"] = answered_;
    if (std::isfinite(slowest_)) {
      result.metrics["slowest_response_s"] = slowest_;
    } else {
      result.metrics["slowest_response_s"] = nullptr;
    }
    if (ignored_triggers_ != 0) result.metrics["ignored_triggers"] = ignored_triggers_;
    if (inconclusive_ != 0) result.metrics["inconclusive"] = inconclusive_;

    std::string text;
    if (triggers_ == 0) {
      text = "never triggered";
    } else if (failures_.Count() != 0) {
      text = failures_.Texts().front() + "; " + std::to_string(failures_.Count()) + " of " +
             std::to_string(triggers_ - ignored_triggers_) + " trigger(s) failed";
    } else {
      text = std::to_string(answered_) + " trigger(s) answered, slowest in " +
             FormatNumber(slowest_) + " s (deadline " + FormatNumber(deadline_s_) + " s)";
    }
    for (const std::string& note : notes_) text += "; " + note;
    result.explanation = std::move(text);
    return result;
  }

 private:
  // A trigger edge, or a step that answers or holds the pending trigger: out
  // of line, so that the other steps stay short.
  [[gnu::noinline]] void Advance(bool rising, bool response) {
    const double now = Now();
    if (rising) {
      ++triggers_;
      if (!waiting_) {
        trigger_t_ = now;
        waiting_ = true;
        holding_ = false;
        // The answer may come in the same update as its trigger.
        if (response) Answer(now);
        return;
      }
      // The pending trigger keeps its time; this edge is only counted.
      ++ignored_triggers_;
    }
    if (holding_) {
      Hold(now, response);
    } else if (response) {
      Answer(now);
    }
  }

  // The response came at now for the pending trigger.
  void Answer(double now) {
    response_t_ = now;
    if (hold_s_ > 0) {
      holding_ = true;
    } else {
      Resolve(now - trigger_t_);
    }
  }

  // A hold in progress: complete once it has lasted hold_s_, broken when the
  // response drops before.
  void Hold(double now, bool response) {
    const double held = now - response_t_;
    if (response) {
      // The delay counts to the start of the response.
      if (held >= hold_s_) Resolve(response_t_ - trigger_t_);
      return;
    }
    const double delay = response_t_ - trigger_t_;
    ++answered_;
    waiting_ = false;
    holding_ = false;
    failed_this_step_ = true;
    slowest_ = std::max(delay, slowest_);
    lowest_margin_ = std::min({held - hold_s_, deadline_s_ - delay, lowest_margin_});
    AddViolation(now, response_t_ + hold_s_);
    failures_.Note([&] {
      return "the response to the trigger at " + FormatTime(trigger_t_) + " held " +
             FormatNumber(held) + " s (hold " + FormatNumber(hold_s_) + " s)";
    });
  }

  // Judges the pending trigger as answered after delay seconds.
  void Resolve(double delay) {
    ++answered_;
    waiting_ = false;
    holding_ = false;
    lowest_margin_ = std::min(deadline_s_ - delay, lowest_margin_);
    slowest_ = std::max(delay, slowest_);
    if (delay > deadline_s_) {
      AddViolation(trigger_t_ + deadline_s_, trigger_t_ + delay);
      failures_.Note([&] {
        return "response " + FormatNumber(delay) + " s after the trigger at " +
               FormatTime(trigger_t_) + " (deadline " + FormatNumber(deadline_s_) + " s)";
      });
    }
  }

  // The end of the run comes while a trigger is pending.
  void ClosePending(double end_s) {
    if (holding_) {
      if (hold_s_ > end_s - response_t_) {
        notes_.push_back("the hold after the trigger at " + FormatTime(trigger_t_) +
                         " was cut short by the end of the run");
      }
      // A hold the run cut off is judged by the start of its response.
      Resolve(response_t_ - trigger_t_);
    } else if (end_s - trigger_t_ > deadline_s_) {
      lowest_margin_ = std::min(deadline_s_ - (end_s - trigger_t_), lowest_margin_);
      AddViolation(trigger_t_ + deadline_s_, end_s);
      failures_.Note([&] {
        return "no response within " + FormatNumber(deadline_s_) + " s after the trigger at " +
               FormatTime(trigger_t_);
      });
    } else {
      ++inconclusive_;
      notes_.push_back("the trigger at " + FormatTime(trigger_t_) +
                       " came too close to the end of the run to judge");
    }
    waiting_ = false;
  }

  // What every step reads, in the object's first line.
  bool prev_trigger_;
  // A trigger awaits its response (holding_ included).
  bool waiting_;
  // The response to the pending trigger came and is being held.
  bool holding_;
  // A hold broke in this step; cleared by EndStep.
  bool failed_this_step_;
  double trigger_t_;
  double deadline_s_ = 0;
  double last_now_;
  double hold_s_ = 0;
  double response_t_;
  std::int32_t triggers_;
  std::int32_t ignored_triggers_;
  std::int32_t answered_;
  std::int32_t inconclusive_;
  double lowest_margin_;
  double slowest_;
  // Failed triggers: their count and the text of the first one.
  ViolationLog failures_{1};
  // Triggers and holds cut off by the end of the run, in order.
  std::vector<std::string> notes_;
};

}  // namespace

Verification::Rule* Verification::Response(const std::string& name, double deadline_s,
                                           double hold_s) {
  RequireNonNegative(name, "the deadline", deadline_s);
  ResponseRule& rule = Declare<ResponseRule>(name);
  rule.SetLimits(deadline_s, hold_s);
  return &rule;
}

}  // namespace KestravaBase
