#pragma once
// SampleSeries: one recorded series — samples ordered by time, one sample per
// time — kept as flat arrays. Plain numbers (doubles, and integers a double
// holds exactly and unambiguously) are stored as doubles beside their times,
// 16 bytes a sample; the first sample of any other kind (null, boolean,
// string, array, object, a huge integer) turns the series into JSON values,
// so every value keeps its meaning under JSON equality.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "model/large_blocks.h"

namespace KestravaBase {

class SampleSeries {
 public:
  SampleSeries() = default;
  // Each sample is set in turn, as by Set.
  SampleSeries(std::initializer_list<std::pair<const std::uint64_t, json>> samples);

  std::size_t size() const { return times_.size(); }
  bool empty() const { return times_.empty(); }

  // The thinning rule: when the two latest samples (by time) both equal
  // `value` (JSON equality), the latest goes; then the sample at `t_ms` is
  // set to `value`.
  void Record(std::uint64_t t_ms, const json& value);
  void Record(std::uint64_t t_ms, double value) {
    if (!ExtendConstant(t_ms, value)) RecordSlow(t_ms, value);
  }
  // Record of a value already in the series' own form, without a call when
  // it continues a constant run: the common case of a run's recording,
  // where most outputs (the verdicts above all) repeat their last value.
  void RecordPlain(std::uint64_t t_ms, const json& value) {
    // Doubles and small integers here; every other value as Record(json).
    constexpr std::int64_t kSmall = std::int64_t{1} << 52;
    if (!generic_) {
      if (value.type() == json::value_t::number_float) {
        Record(t_ms, value.get_ref<const json::number_float_t&>());
        return;
      }
      if (value.type() == json::value_t::number_integer) {
        const std::int64_t i = value.get_ref<const json::number_integer_t&>();
        if (i < kSmall && i > -kSmall) {
          Record(t_ms, static_cast<double>(i));
          return;
        }
      }
    }
    Record(t_ms, value);
  }
  // True when the series is numeric, its two latest samples both hold one
  // number, then given in *value, and no sample lies after t_ms: the state
  // in which recording that number again after t_ms only moves the latest
  // sample's time.
  bool SteadyThrough(std::uint64_t t_ms, double* value) const {
    *value = steady_value_;
    return steady_ && times_.back() <= t_ms;
  }
  // Asks the cache for the latest sample's time, which the next Record
  // reads and usually rewrites.
  void PrefetchLatest() const {
    if (!times_.empty()) __builtin_prefetch(&times_.back(), 1);
  }
  // The sample at `t_ms` := value, inserted or replaced.
  void Set(std::uint64_t t_ms, const json& value);
  void Set(std::uint64_t t_ms, double value);

  // The index of the last sample at or before t_ms, or 0 when every sample
  // is later. The series must not be empty. Reads that move forward in time
  // cost a step from the previous answer, not a search.
  std::size_t IndexAt(std::uint64_t t_ms) const {
    const std::size_t n = times_.size();
    const std::size_t c = cursor_;
    // Forward from the last answer: usually it still holds or the next does.
    if (c < n && times_[c] <= t_ms) {
      if (c + 1 == n || times_[c + 1] > t_ms) return c;
      if (c + 2 == n || times_[c + 2] > t_ms) return cursor_ = c + 1;
    }
    return Search(t_ms);
  }
  std::uint64_t TimeAt(std::size_t i) const { return times_[i]; }
  // Every sample's time, ascending.
  const LargeVector<std::uint64_t>& Times() const { return times_; }
  // The sample's value as JSON (a plain number comes back as a double).
  json ValueAt(std::size_t i) const;

  // True while every sample is a plain number; then Number gives it.
  bool Numeric() const { return !generic_; }
  double Number(std::size_t i) const { return numbers_[i]; }
  // Throws the JSON library's type error 302 at the first sample (in time
  // order) that is not a number.
  void RequireNumbers() const;
  // The sample as a double; a sample that is not a number throws type
  // error 302.
  double AsDouble(std::size_t i) const;

  // Gives back the arrays' spare room (growth leaves up to half again).
  void Compact();

  // The samples as an ordered map (for tests and diagnostics).
  std::map<std::uint64_t, json> ToMap() const;
  operator std::map<std::uint64_t, json>() const { return ToMap(); }

 private:
  // Whether a JSON value can live in the numeric arrays, and as what.
  static bool PlainNumber(const json& value, double* number);
  // The thinning of a constant run going forward in a numeric series: the
  // latest sample goes and the new one takes its place at the end, which is
  // moving the latest's time. False, with nothing done, in every other case.
  // The two latest values are compared through steady_value_, so that the
  // values' array is not read at all while the run lasts.
  bool ExtendConstant(std::uint64_t t_ms, double value) {
    const std::size_t n = times_.size();
    if (!steady_ || n < 2 || !(value == steady_value_) || !(times_[n - 1] < t_ms)) return false;
    times_[n - 1] = t_ms;
    if (cursor_ >= n - 1) cursor_ = 0;
    return true;
  }
  // Sets steady_ and steady_value_ from the samples; every change of the
  // samples other than ExtendConstant's ends with it.
  void NoteLatest() {
    const std::size_t n = times_.size();
    steady_ = !generic_ && n >= 2 && numbers_[n - 1] == numbers_[n - 2];
    steady_value_ = steady_ ? numbers_[n - 1] : 0;
  }
  void RecordSlow(std::uint64_t t_ms, double value);
  void MakeGeneric();
  bool EqualsLastTwo(const json& value) const;
  bool EqualsLastTwo(double value) const;
  void EraseLatest();
  // IndexAt by a search, which moves the cursor.
  std::size_t Search(std::uint64_t t_ms) const;
  // Where a sample at t_ms goes: the index, and whether one is there already.
  std::size_t Position(std::uint64_t t_ms, bool* exists) const;

  // A long run's series are its largest arrays (see large_blocks.h).
  // The members a recording reads first, side by side.
  LargeVector<std::uint64_t> times_;
  // The series is numeric and its two latest samples both equal
  // steady_value_ (a number, never NaN).
  bool steady_ = false;
  double steady_value_ = 0;
  LargeVector<double> numbers_;  // while numeric
  bool generic_ = false;
  mutable std::size_t cursor_ = 0;
  std::vector<json> values_;  // once generic; empty before
};

bool operator==(const SampleSeries& a, const std::map<std::uint64_t, json>& b);
bool operator==(const SampleSeries& a, const SampleSeries& b);

}  // namespace KestravaBase
