// The oscillation rule: detects a signal swinging around its own recent mean
// with at least four successive half cycles whose peaks exceed an amplitude,
// for at least a given duration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "verification/rule_kit.h"

namespace KestravaBase {
namespace {

// One swing of the signal on one side of its mean: from the sample that left
// the band on that side to the sample that left it on the other side; peak is
// the largest deviation on its side.
struct HalfCycle {
  double start_t;
  double end_t;
  double peak;
};

// A sustained oscillation needs at least this many successive large half
// cycles.
constexpr std::size_t kSustainedHalfCycles = 4;

// The band around the mean inside which the signal is on neither side, as a
// share of the amplitude.
constexpr double kBandShare = 0.1;

// The largest amplitude sustained in one stretch: over every start, the
// shortest run of at least four half cycles that spans `duration_s`, judged by
// its smallest peak. Updates (amplitude, from, to) when a run beats it.
void FindSustained(const std::vector<HalfCycle>& cycles, double duration_s, double& amplitude,
                   double& from, double& to) {
  // The shortest run's end never moves back as its start moves on (the half
  // cycles follow one another in time), so both ends walk forward once and a
  // monotone queue keeps the smallest peak of the run.
  std::deque<std::size_t> smallest;
  std::size_t end = 0;  // next half cycle to enter the queue
  std::size_t j = 0;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    j = std::max(j, i + kSustainedHalfCycles - 1);
    while (j < cycles.size() && cycles[j].end_t - cycles[i].start_t < duration_s) ++j;
    if (j >= cycles.size()) break;  // no later start can find a run either
    for (; end <= j; ++end) {
      while (!smallest.empty() && cycles[smallest.back()].peak >= cycles[end].peak) {
        smallest.pop_back();
      }
      smallest.push_back(end);
    }
    while (smallest.front() < i) smallest.pop_front();
    const double m = cycles[smallest.front()].peak;
    if (m > amplitude) {
      amplitude = m;
      from = cycles[i].start_t;
      to = cycles[j].end_t;
    }
  }
}

// The samples of the mean's window, oldest first: a ring over one array that
// grows only when the window does, so that a step's sample in and sample out
// allocate nothing. Small, so that it sits in the rule's step lines.
class SampleWindow {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const std::pair<double, double>& front() const { return ring_[head_]; }
  void emplace_back(double t, double value) {
    if (count_ == capacity_) Grow();
    std::size_t at = std::size_t{head_} + count_;
    if (at >= capacity_) at -= capacity_;
    ring_[at] = {t, value};
    ++count_;
  }
  void pop_front() {
    if (++head_ == capacity_) head_ = 0;
    --count_;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  void Grow() {
    const std::size_t capacity = capacity_ == 0 ? 64 : 2 * std::size_t{capacity_};
    if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    std::unique_ptr<std::pair<double, double>[]> grown(new std::pair<double, double>[capacity]);
    for (std::size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % capacity_];
    ring_ = std::move(grown);
    capacity_ = static_cast<std::uint32_t>(capacity);
    head_ = 0;
  }

  std::unique_ptr<std::pair<double, double>[]> ring_;
  std::uint32_t capacity_ = 0;
  std::uint32_t head_ = 0;
  std::uint32_t count_ = 0;
};

// 1/n rounded, for the window sizes most rules have, worked out once at
// compile time (the same rounding as at run time).
constexpr std::size_t kReciprocals = 1024;
struct ReciprocalTable {
  double of[kReciprocals];
};
constexpr ReciprocalTable MakeReciprocals() {
  ReciprocalTable table{};
  for (std::size_t n = 1; n < kReciprocals; ++n) table.of[n] = 1.0 / static_cast<double>(n);
  return table;
}
constexpr ReciprocalTable kReciprocal = MakeReciprocals();

class OscillationRule final : public SignalRule {
 public:
  OscillationRule(const std::string& name, Verification* owner) : SignalRule(name, owner) {
    Reset();
  }

  const char* Kind() const override { return "oscillation"; }
  Verification::StepJudge Judge() const override { return &Verification::SampleAll<OscillationRule>; }

  void SetLimits(double amplitude, double duration_s) {
    amplitude_ = amplitude;
    band_ = kBandShare * amplitude;
    duration_s_ = duration_s;
  }

  void Sample(bool found, bool active, double now, double value) override {
    seen_ = seen_ || found;
    // The mean follows the signal whether or not the gate is open.
    // The sum is kept in a register through the step: the ring's stores
    // could otherwise alias it and hold each addition up.
    double sum = window_sum_;
    if (found && !std::isnan(value)) {
      window_.emplace_back(now, value);
      sum += value;
    }
    while (!window_.empty() && window_.front().first <= now - duration_s_) {
      sum -= window_.front().second;
      window_.pop_front();
    }
    window_sum_ = sum;
    if (!Usable(found, active, value) || window_.empty()) {
      // A gap ends the oscillation and starts a new stretch.
      sustained_ = false;
      side_ = 0;
      consecutive_ = 0;
      if (!stretches_.back().empty()) stretches_.emplace_back();
      step_failed_ = false;
      return;
    }

    // The mean is sum / size, and dividing at every step was the rule's
    // largest cost. The product by the reciprocal is within a few units in
    // the last place of the quotient; where the deviation it gives is inside
    // the band and not above the open half cycle's peak by far more than
    // that, so is the exact deviation, and the step changes nothing. Anywhere
    // else (near an edge, or not finite) the exact quotient decides.
    // The slack does not wait for the mean: inside the band the mean is
    // within |value| + band of zero, and the slack covers that.
    const std::size_t count = window_.size();
    if (count < kReciprocals) {
      const double slack =
          0x1p-40 * (2 * std::fabs(value) + 2 * band_ + std::fabs(half_peak_)) +
          std::numeric_limits<double>::min();
      const double dev_near = value - sum * kReciprocal.of[count];
      if (std::fabs(dev_near) <= band_ - slack &&
          (side_ == 0 || side_ * dev_near <= half_peak_ - slack)) {
        step_failed_ = sustained_;
        return;
      }
    }

    const double dev = value - sum / static_cast<double>(count);
    const double band = band_;
    const int s = dev > band ? 1 : (dev < -band ? -1 : 0);
    if (s != 0 && side_ == 0) {
      OpenHalfCycle(s, now, dev);
    } else if (s != 0 && s == -side_) {
      CloseHalfCycle(now);
      OpenHalfCycle(s, now, dev);
    } else if (side_ != 0 && side_ * dev > half_peak_) {
      half_peak_ = side_ * dev;
    }
    step_failed_ = sustained_;
  }

  bool Verdict(double& margin) const override {
    margin = kNaN;
    return !sustained_;
  }

  void Reset() override {
    ResetSignalState();
    window_.clear();
    window_sum_ = 0;
    stretches_.assign(1, {});
    side_ = 0;
    half_start_ = 0;
    half_peak_ = 0;
    consecutive_ = 0;
    sustained_start_ = 0;
    sustained_ = false;
  }

  RuleResult Result(double /*end_s*/) override {
    if (!seen_) return NeverRecorded();

    // The half cycle still open at the end is not counted.
    std::uint64_t half_cycles = 0;
    double max_peak = 0;
    double sustained = 0;
    double from = kNaN;
    double to = kNaN;
    for (const std::vector<HalfCycle>& stretch : stretches_) {
      half_cycles += stretch.size();
      for (const HalfCycle& cycle : stretch) max_peak = std::max(max_peak, cycle.peak);
      FindSustained(stretch, duration_s_, sustained, from, to);
    }

    const bool pass = amplitude_ >= sustained;
    RuleResult result(*this, pass, "");
    result.margins["value"] = amplitude_ - sustained;
    result.metrics["signal"] = Signal();
    result.metrics["sustained_amplitude"] = sustained;
    result.metrics["max_half_cycle_amplitude"] = max_peak;
    result.metrics["half_cycles"] = half_cycles;
    if (pass) {
      result.explanation = "largest amplitude of " + Signal() + " sustained for " +
                           FormatNumber(duration_s_) + " s: " + FormatNumber(sustained) +
                           " (limit " + FormatNumber(amplitude_) + ")";
    } else {
      result.violations.push_back(Interval{from, to});
      result.explanation = Signal() + " oscillates with amplitude " + FormatNumber(sustained) +
                           " (limit " + FormatNumber(amplitude_) + ") from " + FormatTime(from) +
                           " to " + FormatTime(to);
    }
    return result;
  }

 private:
  void OpenHalfCycle(int s, double now, double dev) {
    side_ = s;
    half_start_ = now;
    half_peak_ = std::fabs(dev);
  }

  // The signal crossed to the other side at now: the open half cycle closes
  // and counts towards a sustained oscillation when its peak is large.
  void CloseHalfCycle(double now) {
    stretches_.back().push_back(HalfCycle{half_start_, now, half_peak_});
    if (half_peak_ <= amplitude_) {
      consecutive_ = 0;
      sustained_ = false;
    } else if (consecutive_ == 0) {
      consecutive_ = 1;
      sustained_start_ = half_start_;
      sustained_ = false;
    } else {
      ++consecutive_;
      sustained_ = consecutive_ >= static_cast<std::int32_t>(kSustainedHalfCycles) &&
                   now - sustained_start_ >= duration_s_;
    }
  }

  // The step state first, within the object's first two cache lines.
  // The samples of the last duration_s_ and the sum of their values.
  SampleWindow window_;
  double window_sum_;
  // kBandShare * amplitude_, set with it.
  double band_ = 0;
  double duration_s_ = 1;
  double half_peak_;
  // Side of the open half cycle: +1 above the band, -1 below, 0 none open.
  std::int32_t side_;
  // Successive closed half cycles whose peak exceeded the amplitude, and the
  // start of the first of them.
  std::int32_t consecutive_;
  bool sustained_;
  double half_start_;
  double sustained_start_;
  double amplitude_ = 0;
  // Closed half cycles, grouped by stretch of usable samples.
  std::vector<std::vector<HalfCycle>> stretches_;
};

}  // namespace

Verification::Rule* Verification::Oscillation(const std::string& name, const std::string& signal,
                                              const std::string& gate, double amplitude,
                                              double duration_s) {
  RequireNonNegative(name, "the amplitude", amplitude);
  if (!(duration_s > 0)) {
    throw std::invalid_argument("verification rule '" + name + "': the duration must be > 0");
  }
  OscillationRule& rule = Declare<OscillationRule>(name);
  rule.SetSignals(signal, gate);
  rule.SetLimits(amplitude, duration_s);
  return &rule;
}

}  // namespace KestravaBase
