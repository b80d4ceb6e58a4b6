#pragma once
// Bookkeeping that several rule kinds share, so each kind states only its own
// judgement: the previous sample held over the interval to the next one, the
// first moment a run went wrong, the projected end-of-run test, the capped
// list of violation texts, and the pick of the longest interval.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "verification/rule_kit.h"

namespace KestravaBase {

// The previous sample of a signal: its value and time, and whether the kind
// could use it. Intervals between two samples are measured from it.
struct PreviousSample {
  bool usable = false;
  double value = 0;
  double t = 0;

  // The interval from this sample to a sample at now.
  double SpanTo(double now) const { return now - t; }
  void Take(bool usable_now, double value_now, double now) {
    usable = usable_now;
    value = value_now;
    t = now;
  }
  void Reset() { *this = PreviousSample(); }
};

// The first moment of the run at which something happened (the budget was
// exceeded, the end result became certain to fail); NaN until then.
class FirstMoment {
 public:
  bool IsSet() const { return !std::isnan(t_); }
  double At() const { return t_; }
  // Remembers t unless a moment is set already.
  void Mark(double t) {
    if (!IsSet()) t_ = t;
  }
  void Reset() { t_ = kNaN; }

 private:
  double t_ = kNaN;
};

// The projected tests of the kinds that fail a step as soon as their end
// result is certain to fail: the amount already used exceeds what the whole
// run allows, with the allowance that keeps rounding from failing an exact fit.
inline bool CertainToExceed(double amount, double allowed) {
  return amount > allowed * kProjectionAllowance;
}

// The violation texts of a run: every violation is counted, only the first
// `keep` texts are stored. The text is built only when it is stored.
class ViolationLog {
 public:
  explicit ViolationLog(std::size_t keep) : keep_(keep) {}

  template <class MakeText>
  void Note(MakeText make_text) {
    ++count_;
    if (texts_.size() < keep_) texts_.push_back(make_text());
  }
  std::int32_t Count() const { return count_; }
  const std::vector<std::string>& Texts() const { return texts_; }
  void Reset() {
    count_ = 0;
    texts_.clear();
  }

 private:
  std::size_t keep_;
  std::int32_t count_ = 0;
  std::vector<std::string> texts_;
};

// The longest of the intervals, the earliest on ties; nullptr when there is
// none.
inline const Interval* LongestInterval(const std::vector<Interval>& intervals) {
  const Interval* longest = nullptr;
  for (const Interval& interval : intervals) {
    if (longest == nullptr || interval.to_s - interval.from_s > longest->to_s - longest->from_s) {
      longest = &interval;
    }
  }
  return longest;
}

}  // namespace KestravaBase
