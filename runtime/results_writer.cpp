#include "runtime/results_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/io_buffer.h"
#include "model/large_blocks.h"
#include "model/local_time.h"
#include "runtime/simulation.h"

namespace KestravaBase {
namespace {

using Serializer = nlohmann::detail::serializer<json>;

// The longest text of a double in the library's format ("-1.2345678901234567e-308").
constexpr std::size_t kDoubleBound = 25;
// Whole doubles below this print as their digits and ".0".
constexpr double kPlainWhole = 1e15;

// "00" "01" ... "99": two digits per division.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

// Writes the digits of value so that they end at `end`; returns their start.
char* UnsignedDigits(char* end, std::uint64_t value) {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Writes the digits of value at p; returns the end.
char* WriteUnsigned(char* p, std::uint64_t value) {
  char buffer[24];
  char* const end = buffer + sizeof buffer;
  const char* begin = UnsignedDigits(end, value);
  const auto length = static_cast<std::size_t>(end - begin);
  std::memcpy(p, begin, length);
  return p + length;
}

// 10^1 ... 10^19.
constexpr std::uint64_t kPowersOfTen[] = {10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};

std::size_t UnsignedLength(std::uint64_t value) {
  std::size_t length = 1;
  while (length < 20 && value >= kPowersOfTen[length - 1]) ++length;
  return length;
}

// The digits of every time of a series: the times ascend, so each length
// covers one stretch of them, found by a search.
std::size_t TimesLength(const LargeVector<std::uint64_t>& times) {
  std::size_t total = 0;
  auto from = times.begin();
  for (std::size_t length = 1; from != times.end(); ++length) {
    const auto to =
        length < 20 ? std::lower_bound(from, times.end(), kPowersOfTen[length - 1]) : times.end();
    total += length * static_cast<std::size_t>(to - from);
    from = to;
  }
  return total;
}

bool PlainWhole(double value) {
  return std::fabs(value) < kPlainWhole && value == std::trunc(value);
}

// The room WriteDouble may use: what the library's own number buffer holds.
constexpr std::size_t kDoubleRoom = 64;

// Writes a double as the library prints it at p (kDoubleRoom bytes free);
// returns the end.
char* WriteDouble(char* p, double value) {
  if (!std::isfinite(value)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (PlainWhole(value)) {
    // What the library's shortest form gives for these: the digits and ".0".
    if (std::signbit(value)) *p++ = '-';
    p = WriteUnsigned(p, static_cast<std::uint64_t>(std::fabs(value)));
    std::memcpy(p, ".0", 2);
    return p + 2;
  }
  return nlohmann::detail::to_chars(p, p + kDoubleRoom, value);
}

// Gathers the text of a sample array in a small buffer and appends it to the
// document a buffer at a time, so that each sample costs a few stores rather
// than a length check of the document per piece.
class ArrayText {
 public:
  explicit ArrayText(std::string& out) : out_(out) {}
  ~ArrayText() { Flush(); }
  ArrayText(const ArrayText&) = delete;
  ArrayText& operator=(const ArrayText&) = delete;

  // Where the next `n` bytes (at most kSize) go; Commit says where they end.
  char* Room(std::size_t n) {
    if (kSize - used_ < n) Flush();
    return buffer_ + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

 private:
  void Flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  static constexpr std::size_t kSize = 16384;
  std::string& out_;
  char buffer_[kSize];
  std::size_t used_ = 0;
};

// The exact length of a double's text when it is cheap to know; otherwise a
// bound.
std::size_t DoubleLength(double value) {
  if (!std::isfinite(value)) return 4;
  if (PlainWhole(value)) {
    const double magnitude = std::fabs(value);
    return (std::signbit(value) ? 1 : 0) + UnsignedLength(static_cast<std::uint64_t>(magnitude)) +
           2;
  }
  return kDoubleBound;
}

// Appends a JSON value as the library prints it, at nesting `level`.
void AppendValue(std::string& out, const json& value, int indent, int level) {
  Serializer serializer(nlohmann::detail::output_adapter<char>(out), ' ');
  if (indent >= 0) {
    serializer.dump(value, true, false, static_cast<unsigned>(indent),
                    static_cast<unsigned>(indent * level));
  } else {
    serializer.dump(value, false, false, 0);
  }
}

// The text pieces between the parts of a document, compact or indented.
class Layout {
 public:
  explicit Layout(int indent) : indent_(indent) {}

  // Before the first element or member of a container at `level` (the
  // container's own level).
  void Open(std::string& out, char bracket, int level) const {
    out += bracket;
    Break(out, level + 1);
  }
  void Next(std::string& out, int level) const {
    out += ',';
    Break(out, level);
  }
  void Close(std::string& out, char bracket, int level) const {
    Break(out, level);
    out += bracket;
  }
  void Key(std::string& out, const char* key) const {
    out += '"';
    out += key;
    out += indent_ >= 0 ? "\": " : "\":";
  }
  // Bytes between two elements at `level`.
  std::size_t Separator(int level) const {
    return indent_ >= 0 ? 2 + static_cast<std::size_t>(indent_ * level) : 1;
  }
  // The text between two elements at `level`.
  std::string SeparatorText(int level) const {
    std::string text;
    Next(text, level);
    return text;
  }
  int Indent() const { return indent_; }

 private:
  void Break(std::string& out, int level) const {
    if (indent_ < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent_ * level), ' ');
  }

  int indent_;
};

// A bound of the text of one buffer's series list at `level`.
std::size_t SeriesListBound(const IoBuffer& buffer, const Layout& layout, int level) {
  std::size_t bound = 8;
  for (const auto& entry : buffer.SeriesMap()) {
    const SampleSeries& samples = entry.second;
    // Label (each byte escapes to at most 6), keys, brackets and breaks.
    bound += 6 * entry.first.size() + 64 + 8 * layout.Separator(level + 3);
    bound += TimesLength(samples.Times()) + 2 * samples.size() * layout.Separator(level + 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      bound += samples.Numeric() ? DoubleLength(samples.Number(i)) : kDoubleBound;
    }
  }
  return bound;
}

// The buffer's series as the list [{"label", "x", "y"}, ...], or null.
void AppendSeriesList(std::string& out, const IoBuffer& buffer, const Layout& layout, int level) {
  const auto& series = buffer.SeriesMap();
  if (series.empty()) {
    out += "null";
    return;
  }
  layout.Open(out, '[', level);
  bool first = true;
  for (const auto& entry : series) {
    if (!first) layout.Next(out, level + 1);
    first = false;
    const SampleSeries& samples = entry.second;
    layout.Open(out, '{', level + 1);
    layout.Key(out, "label");
    AppendValue(out, json(entry.first), layout.Indent(), level + 2);
    layout.Next(out, level + 2);
    if (samples.empty()) {
      layout.Key(out, "x");
      out += "null";
      layout.Next(out, level + 2);
      layout.Key(out, "y");
      out += "null";
    } else {
      // One array per member: "x" the times, "y" the values.
      const std::string separator = layout.SeparatorText(level + 3);
      const auto append_array = [&](const char* key, auto write_sample) {
        layout.Key(out, key);
        layout.Open(out, '[', level + 2);
        ArrayText text(out);
        for (std::size_t i = 0; i < samples.size(); ++i) {
          char* p = text.Room(separator.size() + kDoubleRoom);
          if (i != 0) {
            std::memcpy(p, separator.data(), separator.size());
            p += separator.size();
          }
          text.Commit(write_sample(p, i));
        }
      };
      append_array("x",
                   [&](char* p, std::size_t i) { return WriteUnsigned(p, samples.TimeAt(i)); });
      layout.Close(out, ']', level + 2);
      layout.Next(out, level + 2);
      if (samples.Numeric()) {
        append_array("y",
                     [&](char* p, std::size_t i) { return WriteDouble(p, samples.Number(i)); });
      } else {
        append_array("y",
                     [&](char* p, std::size_t i) { return WriteDouble(p, samples.AsDouble(i)); });
      }
      layout.Close(out, ']', level + 2);
    }
    layout.Close(out, '}', level + 1);
  }
  layout.Close(out, ']', level);
}

void RequireNumbers(const IoBuffer& buffer) {
  for (const auto& entry : buffer.SeriesMap()) entry.second.RequireNumbers();
}

// The document's text comes on top of the series: their spare room goes
// first, one series at a time, so the peak stays near series plus text.
void Compact(IoBuffer& buffer) {
  for (auto& entry : buffer.SeriesMap()) entry.second.Compact();
}

}  // namespace

void AppendJsonDouble(std::string& out, double value) {
  char buffer[kDoubleRoom];
  out.append(buffer, static_cast<std::size_t>(WriteDouble(buffer, value) - buffer));
}

std::string ResultsWriter::Write(Simulation& simulation) const {
  simulation.WriteRunParameters();
  // Non-number samples are refused before anything is written, inputs first,
  // as building the document would.
  RequireNumbers(simulation.inputs);
  RequireNumbers(simulation.outputs);
  Compact(simulation.inputs);
  Compact(simulation.outputs);

  const Layout layout(indent_);
  // The small parts are printed by the library itself.
  std::string parameters;
  AppendValue(parameters, simulation.parameters, indent_, 1);
  std::string requirements;
  const bool has_requirements = !simulation.requirements.Current().empty();
  const bool has_verification = !simulation.verification.empty();
  std::string verification;
  std::string time;
  AppendValue(time, json(LocalTimeText()), indent_, 1);

  std::string out;
  out.reserve(256 + time.size() + parameters.size() +
              SeriesListBound(simulation.inputs, layout, 1) +
              SeriesListBound(simulation.outputs, layout, 1));
  // The text is fresh memory touched once: in huge pages when it is large.
  AdviseHugePages(&out[0], out.capacity());

  layout.Open(out, '{', 0);
  layout.Key(out, "executionTime");
  out += time;
  layout.Next(out, 1);
  layout.Key(out, "inputs");
  AppendSeriesList(out, simulation.inputs, layout, 1);
  layout.Next(out, 1);
  layout.Key(out, "parameters");
  out += parameters;
  if (has_requirements) {
    AppendValue(requirements, simulation.requirements.ToJson(), indent_, 1);
    layout.Next(out, 1);
    layout.Key(out, "requirements");
    out += requirements;
  }
  layout.Next(out, 1);
  layout.Key(out, "results");
  AppendSeriesList(out, simulation.outputs, layout, 1);
  if (has_verification) {
    AppendValue(verification, simulation.verification, indent_, 1);
    layout.Next(out, 1);
    layout.Key(out, "verification");
    out += verification;
  }
  layout.Close(out, '}', 0);
  return out;
}

}  // namespace KestravaBase
