#include "verification/verification.h"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "verification/rule_result.h"

namespace KestravaBase {

Verification::~Verification() = default;

void Verification::BeginRun(double end_s) {
  in_step_ = false;
  now_s_ = 0;
  end_s_ = end_s;
  ++step_count_;  // no rule counts as updated
  ++verdicts_version_;
  for (Rule* rule : order_) {
    rule->failed_once_ = false;
    // Every kind's reset state holds no intervals; cleared here once for all.
    rule->cold_->violations.clear();
    rule->Reset();
  }
}

double Verification::BeginStep(double now_s) {
  in_step_ = true;
  now_s_ = now_s;
  // A new step number clears every rule's update of the last step at once.
  ++step_count_;
  // Every rule is read in this step (its update, its judgement), most in
  // creation order: asked for now, their loads overlap the model's step
  // instead of stalling each update in turn.
  // A kind's step state spans the object's first two lines.
  for (const Rule* rule : order_) {
    __builtin_prefetch(rule);
    __builtin_prefetch(reinterpret_cast<const char*>(rule) + 64);
  }
  return now_s_;
}

inline bool Verification::JudgeStep(Rule* rule) {
  const bool ok = rule->EndStep(now_s_);
  // Without a branch: which rules fail which steps follows the model, and a
  // guess at it is often wrong.
  verdicts_version_ += !ok & !rule->failed_once_;
  rule->failed_once_ |= !ok;
  return ok;
}

bool Verification::EndStep(const SignalLookup& lookup) {
  in_step_ = false;
  bool passed = true;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    Rule* rule = order_[i];
    // Only the signal kinds are asked for a signal: the others judge the step
    // alone, without a call.
    if (const std::string* signal = rule->sampled_ ? rule->SignalName() : nullptr) {
      double value = std::nan("");
      const bool found = lookup(*signal, value);
      bool active = true;
      if (const std::string* gate = rule->GateName()) {
        double g = std::nan("");
        const bool gate_found = lookup(*gate, g);
        active = GateOpen(gate_found, g);
      }
      rule->Sample(found, active, now_s_, value);
    }
    const bool ok = JudgeStep(rule);
    passed = passed && ok;
  }
  return passed;
}

bool Verification::EndStep(const SignalSample* samples) {
  if (signals_stale_) IndexSignals();
  in_step_ = false;
  bool passed = true;
  const SignalSlot* slots = slots_.data();
  for (const JudgedRun& run : runs_) {
    passed &= run.judge(*this, slots + run.begin, slots + run.end, samples);
  }
  return passed;
}

bool Verification::JudgeAll(Verification& registry, const SignalSlot* slot, const SignalSlot* end,
                            const SignalSample* /*samples*/) {
  bool passed = true;
  for (; slot != end; ++slot) passed &= registry.JudgeStep(slot->rule);
  return passed;
}

void Verification::IndexSignals() {
  signal_names_.clear();
  slots_.clear();
  runs_.clear();
  slots_.reserve(order_.size());
  std::unordered_map<std::string, std::uint32_t> indexes;
  const auto index_of = [this, &indexes](const std::string& name) {
    const auto found = indexes.emplace(name, static_cast<std::uint32_t>(signal_names_.size()));
    if (found.second) signal_names_.push_back(name);
    return found.first->second;
  };
  for (Rule* rule : order_) {
    SignalSlot slot{rule, kNoSignal, kNoSignal};
    StepJudge judge = &JudgeAll;
    if (const std::string* signal = rule->sampled_ ? rule->SignalName() : nullptr) {
      slot.signal = index_of(*signal);
      if (const std::string* gate = rule->GateName()) slot.gate = index_of(*gate);
      judge = static_cast<const SignalRule*>(rule)->Judge();
    }
    const auto at = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(slot);
    if (!runs_.empty() && runs_.back().judge == judge) {
      runs_.back().end = at + 1;
    } else {
      runs_.push_back(JudgedRun{judge, at, at + 1});
    }
  }
  signals_stale_ = false;
  ++signals_version_;
}

std::vector<RuleResult> Verification::Results(double end_s) {
  std::vector<RuleResult> results;
  results.reserve(order_.size());
  for (Rule* rule : order_) results.push_back(rule->Result(end_s));
  return results;
}

Verification::Rule* Verification::Find(const std::string& name) const {
  auto it = rules_.find(name);
  return it == rules_.end() ? nullptr : it->second.get();
}

// ---- Rule ----------------------------------------------------------------

Verification::Rule::Rule(const std::string& name, Verification* owner)
    : owner_(owner), cold_(new Cold{name, {}}) {}

Verification::Rule::~Rule() = default;

void Verification::Rule::RejectUpdate(const char* what) const {
  throw std::invalid_argument("verification rule '" + Name() + "' is a " + Kind() +
                              " rule; it takes no " + what + " update");
}

void Verification::Rule::RefuseUpdate() const {
  if (!owner_->in_step_) {
    throw std::invalid_argument("verification rule '" + Name() +
                                "': update it from the step function (RunCyclic)");
  }
  throw std::invalid_argument("verification rule '" + Name() + "' was updated twice in one step");
}

void Verification::Rule::AddViolation(double from_s, double to_s) {
  if (cold_->violations.size() < kMaxViolationIntervals)
    cold_->violations.push_back(Interval{from_s, to_s});
}

void Verification::Rule::UpdateAlways(bool, double) { RejectUpdate("always"); }
void Verification::Rule::UpdateResponse(bool, bool) { RejectUpdate("response"); }
void Verification::Rule::UpdateSettle(double, double) { RejectUpdate("settle"); }
void Verification::Rule::UpdateMode(double) { RejectUpdate("mode"); }
void Verification::Rule::AllowTransition(double, double) { RejectUpdate("allowed transition"); }
void Verification::Rule::SetDwell(double, double, double) { RejectUpdate("dwell"); }

const std::string* Verification::Rule::SignalName() const { return nullptr; }
const std::string* Verification::Rule::GateName() const { return nullptr; }
void Verification::Rule::Sample(bool, bool, double, double) {}

// ---- Shared refusals ------------------------------------------------------

void ThrowNegative(const std::string& rule_name, const char* what) {
  throw std::invalid_argument("verification rule '" + rule_name + "': " + what + " must be >= 0");
}

void RequireNonNegative(const std::string& rule_name, const char* what, double value) {
  if (!(value >= 0)) ThrowNegative(rule_name, what);
}

}  // namespace KestravaBase
