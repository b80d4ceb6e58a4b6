#pragma once
// IoBuffer: a Model that also keeps named time series (milliseconds -> value),
// thinned as they are recorded, and writes them as [{"label","x","y"}, ...].
#include <cstdint>
#include <map>
#include <string>

#include "model/model.h"
#include "model/sample_series.h"

namespace KestravaBase {

// Samples ordered by time, one sample per time, as a plain map: the form of
// step-input windows and of expected series in tests.
using Series = std::map<std::uint64_t, json>;

class IoBuffer : public Model {
 public:
  IoBuffer() = default;
  // A copy carries the series only; its own values start empty.
  IoBuffer(const IoBuffer& other) : Model(), series_(other.AllSeries()) {}
  IoBuffer& operator=(const IoBuffer& other) {
    AllSeries() = other.AllSeries();
    return *this;
  }

  void RunCyclic(std::uint64_t /*t_ms*/) override {}
  // Empties every series; the current values stay.
  virtual void Clear();

  // Records one sample. Of a run of equal values only the first and the
  // latest sample are kept, so a reader taking the last sample at or before t
  // sees the same values as in the full series, and a constant costs two
  // samples however long the run.
  void Record(const std::string& name, std::uint64_t t_ms, const json& value);
  // Sets the current value and records it.
  void Put(const std::string& name, std::uint64_t t_ms, const json& value);
  bool Contains(const std::string& name) const { return AllSeries().count(name) != 0; }

  // null when there is no series; a non-numeric sample throws the JSON
  // library's type error 302 and changes nothing.
  json ToJson() const;

  std::map<std::string, SampleSeries>& SeriesMap() { return AllSeries(); }
  const std::map<std::string, SampleSeries>& SeriesMap() const { return AllSeries(); }

  // value := number, in place when it already holds a double.
  static void AssignNumber(json& value, double number) {
    if (value.is_number_float()) {
      value.get_ref<json::number_float_t&>() = number;
    } else {
      ReplaceWithNumber(value, number);
    }
  }
  // value := number, the value of another kind torn down first; out of line,
  // so the callers of AssignNumber stay small where it writes in place.
  static void ReplaceWithNumber(json& value, double number);
  // The same for an integer (a verdict: 1 for a pass, 0 for a failure).
  static void AssignInteger(json& value, json::number_integer_t number) {
    if (value.type() == json::value_t::number_integer) {
      value.get_ref<json::number_integer_t&>() = number;
    } else {
      ReplaceWithInteger(value, number);
    }
  }
  static void ReplaceWithInteger(json& value, json::number_integer_t number);

 protected:
  // Record, on a series already found; plain numbers take the short way.
  static void RecordInto(SampleSeries& samples, std::uint64_t t_ms, const json& value) {
    samples.RecordPlain(t_ms, value);
  }
  // A derived class that puts off part of its recording (SimulationOutputs)
  // completes it here. Every way to the series from outside that class's
  // own recording passes through AllSeries(), so nothing reads or changes a
  // series before it is complete.
  virtual void CompleteRecording() const {}

 private:
  std::map<std::string, SampleSeries>& AllSeries() {
    CompleteRecording();
    return series_;
  }
  const std::map<std::string, SampleSeries>& AllSeries() const {
    CompleteRecording();
    return series_;
  }

  std::map<std::string, SampleSeries> series_;
};

}  // namespace KestravaBase
