#pragma once
// Metrics: a rule's named end-of-run figures — counts, measures, the name of
// the signal it watched, or nothing at all. They stay typed while a rule is
// judged, so judging needs no JSON; RuleResult::ToJson turns them into JSON,
// the one place that does.
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

namespace KestravaBase {

class Metric {
 public:
  enum class Kind { kNull, kInteger, kUnsigned, kNumber, kText };

  Metric() = default;
  Metric& operator=(std::nullptr_t) { return Set(Kind::kNull); }
  Metric& operator=(double value) {
    number_ = value;
    return Set(Kind::kNumber);
  }
  Metric& operator=(std::string value) {
    text_ = std::move(value);
    return Set(Kind::kText);
  }
  Metric& operator=(const char* value) { return *this = std::string(value); }
  // Counts keep their signedness: it decides how they are written.
  template <class Int,
            std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
  Metric& operator=(Int value) {
    if constexpr (std::is_signed_v<Int>) {
      integer_ = value;
      return Set(Kind::kInteger);
    } else {
      unsigned_ = value;
      return Set(Kind::kUnsigned);
    }
  }

  Kind kind() const { return kind_; }
  std::int64_t Integer() const { return integer_; }
  std::uint64_t Unsigned() const { return unsigned_; }
  double Number() const { return number_; }
  const std::string& Text() const { return text_; }

 private:
  Metric& Set(Kind kind) {
    kind_ = kind;
    return *this;
  }

  Kind kind_ = Kind::kNull;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  double number_ = 0.0;
  std::string text_;
};

// By name, in name order (the order they are written in).
using Metrics = std::map<std::string, Metric>;

}  // namespace KestravaBase
