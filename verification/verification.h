#pragma once
// Verification: the rule registry of one simulation.
//
// A simulation program declares named rules of nine kinds; the run tells the
// registry when a run starts (BeginRun), when a step starts (BeginStep) and
// when it ends (EndStep, which samples the signal-driven rules through a
// lookup and asks every rule whether the step passed). At the end of the run
// every rule builds its result record (Results).
//
// Rules are owned by the registry, live until it is destroyed and are walked
// in creation order. The kinds themselves live in one file each (see
// verification/rule_kit.h for what a kind needs and how it plugs in).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KestravaBase {

struct RuleResult;

// One violation interval in seconds of simulation time.
struct Interval {
  double from_s;
  double to_s;
};

// A run keeps at most this many violation intervals per rule (the first
// ones); the kinds' counters go on counting past it.
constexpr std::size_t kMaxViolationIntervals = 100;

class Verification {
 public:
  // Whether a signal of that name is known at the current step; when it is,
  // its value: a boolean as 1 or 0, a number as itself, anything else NaN.
  using SignalLookup = std::function<bool(const std::string& name, double& value)>;

  class Rule;

  Verification() = default;
  Verification(const Verification&) = delete;
  Verification& operator=(const Verification&) = delete;
  ~Verification();

  // Factories: declare the rule of that name, or take the existing one of the
  // same kind and overwrite its parameters (its run state stays). Refusals are
  // std::invalid_argument; the returned rule belongs to the registry.
  Rule* Always(const std::string& name, double debounce_s);
  Rule* Response(const std::string& name, double deadline_s, double hold_s);
  Rule* Settle(const std::string& name, double band, double settle_s, double hold_s,
               double max_overshoot);
  Rule* Mode(const std::string& name);
  Rule* Rate(const std::string& name, const std::string& signal, const std::string& gate,
             double max_rate);
  Rule* Energy(const std::string& name, const std::string& signal, const std::string& gate,
               double factor, double budget);
  Rule* Percent(const std::string& name, const std::string& signal, const std::string& gate,
                double percent);
  Rule* Wear(const std::string& name, const std::string& signal, const std::string& gate,
             double max_reversals_per_h, double max_travel_per_h, double dead_band);
  Rule* Oscillation(const std::string& name, const std::string& signal, const std::string& gate,
                    double amplitude, double duration_s);

  // The shared part of every declaration, after the kind's numeric checks:
  // refuses an empty name, finds or creates the rule (a new one is appended to
  // the creation order), and refuses a name taken by another kind. Kind is a
  // class derived from Rule, constructible from (name, registry).
  template <class Kind>
  Kind& Declare(const std::string& name);

  // Starts a run that ends at end_s seconds: every rule is reset.
  void BeginRun(double end_s);
  // Starts a step at now_s seconds: the rules take one update each until
  // EndStep. Returns now_s.
  double BeginStep(double now_s);
  // Ends the step: samples the signal-driven rules through `lookup` and judges
  // every rule, in creation order. True when every rule passed the step.
  bool EndStep(const SignalLookup& lookup);

  // The other way of sampling, for a caller that reads each signal once per
  // step rather than once per rule: the distinct names the signal-driven
  // rules read (signals and gates), in the order of first use, and EndStep
  // given every name's value at this step end, samples[i] for
  // SignalNames()[i] (found, and the value as the lookup gives it; NaN when
  // not found). The names change only when a rule joins or a signal rule's
  // names are set, and then SignalsVersion changes too, so a caller can
  // resolve the names once and keep what it found until then.
  struct SignalSample {
    bool found;
    double value;
  };
  const std::vector<std::string>& SignalNames() {
    if (signals_stale_) IndexSignals();
    return signal_names_;
  }
  std::uint64_t SignalsVersion() {
    if (signals_stale_) IndexSignals();
    return signals_version_;
  }
  bool EndStep(const SignalSample* samples);

  // How that step end reaches the rules: the creation order is cut into
  // stretches of rules judged alike (the rules of one signal kind, or rules
  // without a signal), and each stretch is judged by one call that walks it
  // with the kind's sampling inlined. A slot is one rule with the indexes of
  // its signal and gate in SignalNames() (kNoSignal: none).
  struct SignalSlot {
    Rule* rule;
    std::uint32_t signal;
    std::uint32_t gate;
  };
  using StepJudge = bool (*)(Verification& registry, const SignalSlot* begin, const SignalSlot* end,
                             const SignalSample* samples);
  // The StepJudge of a signal kind (its SignalRule::Judge gives it): samples
  // each rule of [begin, end) and takes its verdict. True when all passed.
  template <class Kind>
  static bool SampleAll(Verification& registry, const SignalSlot* begin, const SignalSlot* end,
                        const SignalSample* samples);
  // Every rule's end-of-run record, in creation order. Closes what is still
  // open at end_s, so it changes the rules.
  std::vector<RuleResult> Results(double end_s);

  // The rule of that name, or nullptr.
  Rule* Find(const std::string& name) const;
  // The rules in creation order.
  const std::vector<Rule*>& Order() const { return order_; }
  // Changes whenever some rule's FailedOnce may have changed (a rule joins,
  // a run begins, a rule fails for the first time in its run): while it
  // stays, every rule's FailedOnce is what it was.
  std::uint64_t VerdictsVersion() const { return verdicts_version_; }

  double Now() const { return now_s_; }
  double EndTime() const { return end_s_; }
  bool InStep() const { return in_step_; }

 private:
  // Judges the step of `rule` that just ended (the rule's own verdict),
  // keeping a failure in failed_once_.
  bool JudgeStep(Rule* rule);
  // A gate lets its rule sample when it was found and reads a number other
  // than zero.
  static bool GateOpen(bool found, double value) {
    return found && !std::isnan(value) && value != 0;
  }
  // The StepJudge of the rules without a signal: each rule's own EndStep.
  static bool JudgeAll(Verification& registry, const SignalSlot* begin, const SignalSlot* end,
                       const SignalSample* samples);
  // Rebuilds signal_names_, slots_ and runs_ from the rules.
  void IndexSignals();

  std::map<std::string, std::unique_ptr<Rule>> rules_;
  std::vector<Rule*> order_;
  static constexpr std::uint32_t kNoSignal = ~std::uint32_t{0};
  // One slot per rule in creation order, and the stretches of slots judged
  // alike, in order.
  struct JudgedRun {
    StepJudge judge;
    std::uint32_t begin;
    std::uint32_t end;
  };
  std::vector<SignalSlot> slots_;
  std::vector<JudgedRun> runs_;
  std::vector<std::string> signal_names_;
  bool signals_stale_ = true;
  std::uint64_t signals_version_ = 0;
  double now_s_ = 0;
  double end_s_ = 0;
  bool in_step_ = false;
  // Counts the steps and runs begun; a rule was updated in the current step
  // when its update carries the current count.
  std::uint64_t step_count_ = 1;
  std::uint64_t verdicts_version_ = 0;
};

// The interface every kind implements. The update operations a kind does not
// take refuse with RejectUpdate. A rule starts at a cache line: a step reads
// every rule, and one line then holds most of what it reads.
class alignas(64) Verification::Rule {
 public:
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;
  virtual ~Rule();

  // The kind's word: "always", "response", "settle", "mode", "rate",
  // "energy", "percent", "wear" or "oscillation".
  virtual const char* Kind() const = 0;

  // The update-driven kinds' updates: once per step, from the step function.
  virtual void UpdateAlways(bool ok, double margin);
  virtual void UpdateResponse(bool trigger, bool response);
  virtual void UpdateSettle(double value, double target);
  virtual void UpdateMode(double mode);
  // The mode rule's declarations; allowed at any time.
  virtual void AllowTransition(double from, double to);
  virtual void SetDwell(double mode, double min_s, double max_s);

  // Pass so far; writes the current margin (NaN when there is none).
  virtual bool Verdict(double& margin) const = 0;
  // Clears the run state for a new run; the parameters stay.
  virtual void Reset() = 0;
  // Judges the step that just ended; true = the step passed.
  virtual bool EndStep(double now_s) = 0;
  // Closes what is still open at end_s and builds the end-of-run record.
  virtual RuleResult Result(double end_s) = 0;

  // The sampled signal and its gate; nullptr when the kind has none.
  virtual const std::string* SignalName() const;
  virtual const std::string* GateName() const;
  // One sample of the signal at the end of a step.
  virtual void Sample(bool found, bool active, double now_s, double value);

  const std::string& Name() const { return cold_->name; }
  // Some step of the current run failed for this rule.
  bool FailedOnce() const { return failed_once_; }
  const std::vector<Interval>& Violations() const { return cold_->violations; }

 protected:
  Rule(const std::string& name, Verification* owner);

  // The refusal of an update operation this kind does not take: "verification
  // rule '<name>' is a <kind> rule; it takes no <what> update".
  [[noreturn]] void RejectUpdate(const char* what) const;
  // Opens an update: refuses outside a step and a second update in one step.
  void BeginUpdate() {
    if (!owner_->in_step_ || UpdatedThisStep()) RefuseUpdate();
    updated_step_ = owner_->step_count_;
  }
  // The rule took its update in the current step.
  bool UpdatedThisStep() const { return updated_step_ == owner_->step_count_; }
  // Records a violation interval while fewer than kMaxViolationIntervals are
  // held.
  void AddViolation(double from_s, double to_s);
  // The same for a stretch that may have closed (OpenStretch::Close).
  void AddViolation(const std::optional<Interval>& closed) {
    if (closed) AddViolation(closed->from_s, closed->to_s);
  }
  void ClearViolations() { cold_->violations.clear(); }
  // The kind samples a signal at every step end (SignalRule marks itself),
  // so the registry asks only these rules for their signal.
  void MarkSampled() { sampled_ = true; }
  // The names SignalName and GateName give have changed.
  void SignalsChanged() { owner_->signals_stale_ = true; }

  // The current step's time and the run's end time, in seconds.
  double Now() const { return owner_->now_s_; }
  double EndTime() const { return owner_->end_s_; }

 private:
  friend class Verification;

  // BeginUpdate's refusals, out of line.
  [[noreturn]] void RefuseUpdate() const;

  // What every step reads first, together at the object's start, so that
  // the kind's own state follows in the same cache line; the name and the
  // intervals, read only at the run's edges, go after the kind's state.
  Verification* owner_;
  // The registry's step count at this rule's last update.
  std::uint64_t updated_step_ = 0;
  bool sampled_ = false;
  bool failed_once_ = false;
  struct Cold {
    std::string name;
    std::vector<Interval> violations;
  };
  std::unique_ptr<Cold> cold_;
};

// The base of the signal-driven kinds (rate, energy, percent, wear,
// oscillation): the registry samples their signal at every step end.
class SignalRule : public Verification::Rule {
 public:
  // Both names; an empty signal is refused ("verification rule '<name>' needs
  // a signal name") and then neither name changes. An empty gate means none.
  void SetSignals(const std::string& signal, const std::string& gate);

  const std::string& Signal() const { return names_->signal; }
  const std::string* SignalName() const override { return &names_->signal; }
  const std::string* GateName() const override {
    return names_->gate.empty() ? nullptr : &names_->gate;
  }
  // The negation of step_failed_, which it clears.
  bool EndStep(double now_s) final;
  // How the registry judges a stretch of rules of this kind at a step end: a
  // kind returns Verification::SampleAll<TheKind>, whose sampling is inlined;
  // by default each Sample is a virtual call.
  virtual Verification::StepJudge Judge() const;
  // The same without a call, for the registry, which judges a signal rule
  // right after its sample.
  bool TakeStepVerdict() {
    const bool passed = !step_failed_;
    step_failed_ = false;
    return passed;
  }

  // The error result of a rule whose signal was never found in the run:
  // "signal '<signal>' was never recorded".
  RuleResult NeverRecorded() const;

 protected:
  SignalRule(const std::string& name, Verification* owner);

  // A sample the kinds can use: found, with the gate open, and a number.
  static bool Usable(bool found, bool active, double value) {
    return found && active && !std::isnan(value);
  }
  // Clears seen_ and step_failed_; every kind's Reset calls it.
  void ResetSignalState();

  // The signal was found at some step of the run (each kind's Sample ORs
  // `found` into it).
  bool seen_ = false;
  // The current step failed (set by each kind's Sample).
  bool step_failed_ = false;

 private:
  // Read when the registry indexes its signals and in the end-of-run
  // record, not per step: kept apart from the kinds' step state.
  struct Names {
    std::string signal;
    std::string gate;
  };
  std::unique_ptr<Names> names_;
};

// Refusals shared by the factories: "verification rule '<name>': <what> must
// be >= 0" for a negative or NaN value.
void RequireNonNegative(const std::string& rule_name, const char* what, double value);
[[noreturn]] void ThrowNegative(const std::string& rule_name, const char* what);

}  // namespace KestravaBase
