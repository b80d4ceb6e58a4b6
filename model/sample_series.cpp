/*
 * Keeps a series in one of two forms: times_ beside numbers_ while every sample is a plain number,
 * and times_ beside values_ after MakeGeneric, which nothing undoes. Set, EraseLatest, MakeGeneric
 * and RecordSlow's append each end with NoteLatest, so steady_ keeps matching the two latest
 * samples; ExtendConstant moves only the latest time. Record thins a constant stretch to its first
 * and last samples: recording 5 at 0, 10 and 20 leaves 5 at 0 and at 20.
 */
#include "model/sample_series.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/json_equal.h"
#include "model/json_number.h"

namespace KestravaBase {
namespace {

// Integers below this magnitude are doubles exactly, and no integer beyond it
// converts to one of them, so storing them as doubles changes no comparison.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

}  // namespace

// Duplicate times in the list keep the later value, since Set replaces.
SampleSeries::SampleSeries(std::initializer_list<std::pair<const std::uint64_t, json>> samples) {
  for (const auto& sample : samples) Set(sample.first, sample.second);
}

// Doubles pass whatever their value, NaN and infinities included. Integers pass only below 2^53 in
// magnitude, so 2^53 itself makes the series generic.
bool SampleSeries::PlainNumber(const json& value, double* number) {
  switch (value.type()) {
    case json::value_t::number_float:
      *number = value.get_ref<const json::number_float_t&>();
      return true;
    case json::value_t::number_integer: {
      const std::int64_t i = value.get_ref<const json::number_integer_t&>();
      *number = static_cast<double>(i);
      return std::fabs(*number) < kExactIntegers;
    }
    case json::value_t::number_unsigned: {
      const std::uint64_t u = value.get_ref<const json::number_unsigned_t&>();
      *number = static_cast<double>(u);
      return *number < kExactIntegers;
    }
    default:
      return false;
  }
}

// Each double becomes a JSON float, so integers stored earlier come back as doubles; NoteLatest
// then clears steady_, which only the numeric form can hold.
void SampleSeries::MakeGeneric() {
  if (generic_) return;
  values_.reserve(numbers_.size());
  for (double number : numbers_) values_.emplace_back(number);
  numbers_.clear();
  numbers_.shrink_to_fit();
  generic_ = true;
  NoteLatest();
}

bool SampleSeries::EqualsLastTwo(double value) const {
  const std::size_t n = times_.size();
  if (n < 2) return false;
  if (!generic_) return value == numbers_[n - 1] && value == numbers_[n - 2];
  const json as_json(value);
  return JsonEqual(as_json, values_[n - 1]) && JsonEqual(as_json, values_[n - 2]);
}

bool SampleSeries::EqualsLastTwo(const json& value) const {
  const std::size_t n = times_.size();
  if (n < 2) return false;
  if (!generic_) {
    double number;
    // A value that is not a plain number never equals one.
    if (!PlainNumber(value, &number)) {
      // A huge integer is still compared with the stored doubles, through JSON equality.
      if (!value.is_number()) return false;
      return JsonEqual(value, json(numbers_[n - 1])) && JsonEqual(value, json(numbers_[n - 2]));
    }
    return number == numbers_[n - 1] && number == numbers_[n - 2];
  }
  return JsonEqual(value, values_[n - 1]) && JsonEqual(value, values_[n - 2]);
}

void SampleSeries::EraseLatest() {
  times_.pop_back();
  if (generic_) {
    values_.pop_back();
  } else {
    numbers_.pop_back();
  }
  // A cursor past the new end is reset to 0, from where IndexAt searches.
  if (cursor_ >= times_.size()) cursor_ = 0;
  NoteLatest();
}

std::size_t SampleSeries::Position(std::uint64_t t_ms, bool* exists) const {
  // Appending after the latest time skips the search. With times 10, 20, 30: 20 gives 1 and
  // exists, 25 gives 2, and 40 gives 3.
  if (times_.empty() || times_.back() < t_ms) {
    *exists = false;
    return times_.size();
  }
  const auto it = std::lower_bound(times_.begin(), times_.end(), t_ms);
  *exists = it != times_.end() && *it == t_ms;
  return static_cast<std::size_t>(it - times_.begin());
}

void SampleSeries::Set(std::uint64_t t_ms, double value) {
  bool exists;
  const std::size_t at = Position(t_ms, &exists);
  if (exists) {
    if (generic_) {
      values_[at] = value;
    } else {
      numbers_[at] = value;
    }
    NoteLatest();
    return;
  }
  // Inserting at `at` keeps times_ ascending and index for index with the value array.
  times_.insert(times_.begin() + static_cast<std::ptrdiff_t>(at), t_ms);
  if (generic_) {
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), json(value));
  } else {
    numbers_.insert(numbers_.begin() + static_cast<std::ptrdiff_t>(at), value);
  }
  NoteLatest();
}

void SampleSeries::Set(std::uint64_t t_ms, const json& value) {
  double number;
  if (!generic_ && PlainNumber(value, &number)) {
    Set(t_ms, number);
    return;
  }
  // Anything else, or any value once generic, is stored as JSON; a plain number in a generic
  // series keeps its own JSON type.
  MakeGeneric();
  bool exists;
  const std::size_t at = Position(t_ms, &exists);
  if (exists) {
    values_[at] = value;
    NoteLatest();
    return;
  }
  times_.insert(times_.begin() + static_cast<std::ptrdiff_t>(at), t_ms);
  values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), value);
  NoteLatest();
}

void SampleSeries::RecordSlow(std::uint64_t t_ms, double value) {
  // The constant run going forward took ExtendConstant's way.
  if (EqualsLastTwo(value)) EraseLatest();
  // A numeric series recorded after its latest time is appended without a search.
  if (!generic_ && (times_.empty() || times_.back() < t_ms)) {
    times_.push_back(t_ms);
    numbers_.push_back(value);
    NoteLatest();
    return;
  }
  Set(t_ms, value);
}

void SampleSeries::Record(std::uint64_t t_ms, const json& value) {
  double number;
  // A plain number in a numeric series takes the same way as a double.
  if (!generic_ && PlainNumber(value, &number)) {
    Record(t_ms, number);
    return;
  }
  if (EqualsLastTwo(value)) EraseLatest();
  Set(t_ms, value);
}

std::size_t SampleSeries::Search(std::uint64_t t_ms) const {
  // upper_bound finds the first later time, and the sample before it is the answer. With times 10,
  // 20, 30, a time of 25 gives 1; a time of 5, with every time later, gives 0.
  const auto after = std::upper_bound(times_.begin(), times_.end(), t_ms);
  const std::size_t c =
      after == times_.begin() ? 0 : static_cast<std::size_t>(after - times_.begin()) - 1;
  return cursor_ = c;
}

json SampleSeries::ValueAt(std::size_t i) const {
  return generic_ ? values_[i] : json(numbers_[i]);
}

void SampleSeries::RequireNumbers() const {
  // The numeric form holds only numbers, so only the generic form is walked.
  if (!generic_) return;
  for (const json& value : values_) {
    if (!value.is_number()) NumberAsDouble(value);  // throws the type error
  }
}

double SampleSeries::AsDouble(std::size_t i) const {
  return generic_ ? NumberAsDouble(values_[i]) : numbers_[i];
}

void SampleSeries::Compact() {
  times_.shrink_to_fit();
  numbers_.shrink_to_fit();
  values_.shrink_to_fit();
}

std::map<std::uint64_t, json> SampleSeries::ToMap() const {
  std::map<std::uint64_t, json> samples;
  // Times ascend, so each sample goes in at the map's end, and the hint makes every insertion
  // constant time.
  for (std::size_t i = 0; i < times_.size(); ++i)
    samples.emplace_hint(samples.end(), times_[i], ValueAt(i));
  return samples;
}

bool operator==(const SampleSeries& a, const std::map<std::uint64_t, json>& b) {
  return a.ToMap() == b;
}

bool operator==(const SampleSeries& a, const SampleSeries& b) { return a.ToMap() == b.ToMap(); }

}  // namespace KestravaBase
