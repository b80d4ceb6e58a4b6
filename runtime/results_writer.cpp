#include "runtime/results_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "model/io_buffer.h"
#include "model/local_time.h"
#include "runtime/simulation.h"

namespace KestravaBase {
namespace {

using json = nlohmann::json;
using Serializer = nlohmann::detail::serializer<json>;

// The longest text of a double in the library's format ("-1.2345678901234567e-308").
constexpr std::size_t kDoubleBound = 25;
// Whole doubles below this print as their digits and ".0".
constexpr double kPlainWhole = 1e15;

char* UnsignedDigits(char* end, std::uint64_t value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

std::size_t UnsignedLength(std::uint64_t value) {
  std::size_t length = 1;
  while (value >= 10) {
    value /= 10;
    ++length;
  }
  return length;
}

void AppendUnsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  char* const end = buffer + sizeof buffer;
  const char* begin = UnsignedDigits(end, value);
  out.append(begin, static_cast<std::size_t>(end - begin));
}

bool PlainWhole(double value) { return std::fabs(value) < kPlainWhole && value == std::trunc(value); }

// The exact length of a double's text when it is cheap to know; otherwise a
// bound.
std::size_t DoubleLength(double value) {
  if (!std::isfinite(value)) return 4;
  if (PlainWhole(value)) {
    const double magnitude = std::fabs(value);
    return (std::signbit(value) ? 1 : 0) + UnsignedLength(static_cast<std::uint64_t>(magnitude)) + 2;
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
    for (std::size_t i = 0; i < samples.size(); ++i) {
      bound += UnsignedLength(samples.TimeAt(i)) + 2 * layout.Separator(level + 3);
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
      const auto append_array = [&](const char* key, auto append_sample) {
        layout.Key(out, key);
        layout.Open(out, '[', level + 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
          if (i != 0) layout.Next(out, level + 3);
          append_sample(i);
        }
        layout.Close(out, ']', level + 2);
      };
      append_array("x", [&](std::size_t i) { AppendUnsigned(out, samples.TimeAt(i)); });
      layout.Next(out, level + 2);
      append_array("y", [&](std::size_t i) { AppendJsonDouble(out, samples.AsDouble(i)); });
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
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (PlainWhole(value)) {
    // What the library's shortest form gives for these: the digits and ".0".
    char buffer[24];
    char* const end = buffer + sizeof buffer;
    char* begin = UnsignedDigits(end, static_cast<std::uint64_t>(std::fabs(value)));
    if (std::signbit(value)) *--begin = '-';
    out.append(begin, static_cast<std::size_t>(end - begin));
    out += ".0";
    return;
  }
  char buffer[64];
  char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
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
