#pragma once
// JsonInput: input series read from a JSON document written by input name,
// with optional offsets and scales for time and value, handed on as a series
// list (DataAdapter) — the reader of a persistent simulation's requested
// inputs. It can also read a file of its own (Init) and publish its inputs as
// named values at each step (RunCyclic).
//
// The document read:
//   {"speed": {"x": [0, 1.5], "y": [10, 20]},                  one series
//    "motor": {"type": "multiple", "x": [0, 1],
//              "y": {"left": [1, 2], "right": [3, 4]}}}         motor.left, motor.right
// "type" is "single" by default; an entry of another type string is ignored.
// "x" counts seconds unless time_in_ms is set.
#include <cstdint>
#include <map>
#include <string>

#include "model/data_adapter.h"
#include "model/input_buffer.h"
#include "model/io_buffer.h"

namespace KestravaBase {

class JsonInput : public InputBuffer, public DataAdapter {
 public:
  JsonInput() = default;
  // A copy carries the series and settings; its own values start empty.
  JsonInput(const JsonInput& other)
      : InputBuffer(),
        DataAdapter(),
        series(other.series),
        path(other.path),
        time_offset(other.time_offset),
        time_scale(other.time_scale),
        value_offset(other.value_offset),
        value_scale(other.value_scale),
        time_in_ms(other.time_in_ms) {}

  // Reads `path` as JSON and adds its series. Never throws: a failure is
  // printed as one line on standard output, and what was read before it stays.
  void Init() override;
  // Publishes, for every series, its last sample at or before t_ms as the
  // named value; a series without such a sample leaves its value as it was.
  void RunCyclic(std::uint64_t t_ms) override;
  // The series as a list [{"label", "x", "y"}, ...] in name order; null when
  // there is none.
  json ToJson() const override;

  // Adds the series of `document`; a sample at an existing time is replaced.
  // Throws the JSON library's errors: type error 302 for a value that is not a
  // number (a missing or short "y" included) or a "type" that is not a string,
  // 305 for an "x" or "y" that is neither null nor a list, invalid iterator
  // 207 for a document that is not an object. Samples stored before the
  // failure stay.
  void Read(const json& document);
  // (x + time_offset) × time_scale, × 1000 unless time_in_ms; negative
  // results give 0.
  std::uint64_t ToMilliseconds(double x) const;
  // (y + value_offset) × value_scale.
  double ScaleValue(double y) const;

  std::map<std::string, Series> series;
  std::string path;
  double time_offset = 0;
  double time_scale = 1;
  double value_offset = 0;
  double value_scale = 1;
  bool time_in_ms = false;

 private:
  void ReadSeries(const std::string& name, const json& x, const json& y);
};

}  // namespace KestravaBase
