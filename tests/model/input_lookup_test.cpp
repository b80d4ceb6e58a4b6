/*
 * Checks how SimulationInputs answers a named read at a time and how it loads series. A loaded
 * series answers first, then the first step window whose span holds the time, then the caller's
 * fallback. Reads answered by a window or the fallback are recorded into the series map under the
 * buffer's thinning rule, while reads of a loaded series record nothing. The LoadSeries tests pin
 * how a JSON list of {label, x, y} elements becomes series: the first label wins, x values convert
 * to times, and a faulty element ends the load silently. Load runs through a small adapter that
 * returns fixed data or throws.
 */
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "model/simulation_inputs.h"

namespace KestravaBase {
namespace {

// A list with one series {"label": label, "x": x, "y": y}.
json List(const std::string& label, json x, json y) {
  // The triple braces make one object of three key-value pairs inside the array; x and y are moved
  // in as given, so callers can pass lists, scalars or null.
  return json::array({{{"label", label}, {"x", std::move(x)}, {"y", std::move(y)}}});
}

// Builds a step window over [start_ms, end_ms) holding samples under name; an empty name gives a
// window that holds the time but knows no name.
StepInputs Window(std::uint64_t start_ms, std::uint64_t end_ms, const std::string& name,
                  Series samples) {
  StepInputs window;
  window.start_ms = start_ms;
  window.end_ms = end_ms;
  if (!name.empty()) window.series[name] = std::move(samples);
  return window;
}

// Lookup returns a reference into the stored values; returning json by value copies it, so a later
// read cannot change what a test compares.
json Read(SimulationInputs& inputs, const std::string& name, std::uint64_t t_ms, json fallback) {
  return inputs.Lookup(name, t_ms, fallback);
}

// Samples at 0 and 100 map each read to the latest sample at or before it: 0 and 50 give 1, while
// 100 and 500 give 2. Each read also sets Values()["speed"] to the answer.
TEST(InputLookup, LoadedSeriesGivesTheLastSampleAtOrBeforeTheTime) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("speed", {0, 100}, {1, 2}));
  const Series loaded = inputs.SeriesMap().at("speed");
  for (const auto& read : {std::pair<std::uint64_t, int>{0, 1}, {50, 1}, {100, 2}, {500, 2}}) {
    EXPECT_EQ(Read(inputs, "speed", read.first, 9.0), read.second) << read.first;
    EXPECT_EQ(inputs.Values().at("speed"), read.second);
  }
  EXPECT_EQ(inputs.SeriesMap().at("speed"), loaded);  // reads of a loaded series record nothing

  // With the only sample at 100, a read at 0 has nothing at or before it and still gets that first
  // sample rather than the fallback 9.
  SimulationInputs later;
  later.LoadSeries(List("speed", {100}, {2}));
  EXPECT_EQ(Read(later, "speed", 0, 9.0), 2);  // before the first sample: the first sample
}

// The loaded value 1 answers at 50 even though the window holds 7 for the same name.
TEST(InputLookup, LoadedSeriesWinsOverAStepWindow) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("speed", {0}, {1}));
  inputs.step_inputs.push_back(Window(0, 100, "speed", {{0, 7}}));
  EXPECT_EQ(Read(inputs, "speed", 50, 9.0), 1);
}

// The first window spans 0..100 but has no speed series, so the read at 50 falls through to the
// fallback 3.5 and never reaches the second window. At 150 only the second window holds the time,
// and it answers 5.
TEST(InputLookup, OnlyTheFirstWindowContainingTheTimeIsConsulted) {
  SimulationInputs inputs;
  inputs.step_inputs.push_back(Window(0, 100, "", {}));
  inputs.step_inputs.push_back(Window(0, 200, "speed", {{0, 5}}));
  EXPECT_EQ(Read(inputs, "speed", 50, 3.5), 3.5);
  EXPECT_EQ(Read(inputs, "speed", 150, 3.5), 5);

  // With two windows of the same span, the one pushed first answers.
  SimulationInputs both;
  both.step_inputs.push_back(Window(0, 100, "speed", {{0, 1}}));
  both.step_inputs.push_back(Window(0, 100, "speed", {{0, 2}}));
  EXPECT_EQ(Read(both, "speed", 10, 0.0), 1);
}

// Inside a window, samples follow the loaded-series rule: 1700 takes the value 2 of the sample at
// 1500.
TEST(InputLookup, WindowBoundsAndSamples) {
  SimulationInputs inputs;
  inputs.step_inputs.push_back(Window(1000, 2000, "speed", {{1000, 1}, {1500, 2}}));
  EXPECT_EQ(Read(inputs, "speed", 1000, -1.0), 1);  // start is inside
  EXPECT_EQ(Read(inputs, "speed", 1700, -1.0), 2);
  EXPECT_EQ(Read(inputs, "speed", 2000, -1.0), -1.0);  // end is outside
  EXPECT_EQ(Read(inputs, "speed", 999, -1.0), -1.0);

  SimulationInputs late;
  late.step_inputs.push_back(Window(0, 100, "speed", {{40, 4}, {60, 6}}));
  EXPECT_EQ(Read(late, "speed", 10, 0.0), 4);  // samples start later: the earliest

  SimulationInputs empty;
  empty.step_inputs.push_back(Window(200, 100, "speed", {{150, 4}}));  // end <= start
  EXPECT_EQ(Read(empty, "speed", 150, 0.5), 0.5);
}

// Three equal fallback reads at 0, 10 and 20 thin to the first and the latest sample, so the read
// at 10 is dropped.
TEST(InputLookup, FallbackReadsAreRecordedUnderTheThinningRule) {
  SimulationInputs inputs;
  for (std::uint64_t t : {0, 10, 20}) EXPECT_EQ(Read(inputs, "gain", t, 3.5), 3.5);
  EXPECT_EQ(inputs.SeriesMap().at("gain"), (Series{{0, 3.5}, {20, 3.5}}));

  // Window answers are recorded too, with the window's value.
  inputs.step_inputs.push_back(Window(0, 100, "speed", {{0, 7}}));
  // The sample is recorded at the read time 30, not at the window sample's time 0.
  Read(inputs, "speed", 30, 0.0);
  EXPECT_EQ(inputs.SeriesMap().at("speed"), (Series{{30, 7}}));
}

// Lookup takes the fallback by reference and overwrites it with the window's answer 7. It returns
// a reference to the stored value itself, so writing through that reference changes Values().
TEST(InputLookup, TheFallbackArgumentTakesTheWindowsAnswer) {
  SimulationInputs inputs;
  inputs.step_inputs.push_back(Window(0, 100, "speed", {{0, 7}}));
  json fallback = 1.0;
  json& value = inputs.Lookup("speed", 5, fallback);
  EXPECT_EQ(fallback, 7);
  EXPECT_EQ(&value, &inputs.Values().at("speed"));
}

// RunCyclic(150) sets the time that Get reads at, so the sample at 100 answers 2. Get without a
// fallback uses the float 0.0 and records it at 150. Lookup without a fallback also answers 0.0.
TEST(InputLookup, GetReadsAtTheCurrentStep) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("speed", {0, 100}, {1, 2}));
  inputs.RunCyclic(150);
  EXPECT_EQ(inputs.Get("speed", 9.0), 2);
  EXPECT_EQ(inputs.Get("other"), 0.0);
  EXPECT_TRUE(inputs.Get("other").is_number_float());
  EXPECT_EQ(inputs.SeriesMap().at("other"), (Series{{150, 0.0}}));
  EXPECT_EQ(inputs.Lookup("third", 7), 0.0);
}

// Loading the same list twice keeps the series of the first element: the second element and the
// whole second load are skipped for the already loaded label.
TEST(LoadSeries, TheFirstSeriesOfALabelWins) {
  SimulationInputs inputs;
  const json list = json::array(
      {{{"label", "a"}, {"x", {0}}, {"y", {1}}}, {{"label", "a"}, {"x", {0}}, {"y", {2}}}});
  inputs.LoadSeries(list);
  inputs.LoadSeries(list);
  EXPECT_EQ(inputs.SeriesMap().at("a"), (Series{{0, 1}}));
  EXPECT_EQ(inputs.loaded_names, std::set<std::string>{"a"});
}

// The fallback read leaves a recorded sample for a, so the later load skips a and does not mark it
// loaded.
TEST(LoadSeries, ALabelWithARecordedReadIsSkipped) {
  SimulationInputs inputs;
  Read(inputs, "a", 0, 5.0);
  inputs.LoadSeries(List("a", {0}, {1}));
  EXPECT_EQ(inputs.SeriesMap().at("a"), (Series{{0, 5.0}}));
  EXPECT_TRUE(inputs.loaded_names.empty());
}

// A null is stored for every x past the end of y; a missing or null y gives null samples too. A
// read that lands on a null sample returns null rather than the fallback.
TEST(LoadSeries, MissingOrShortYGivesNull) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("a", {0, 10, 20}, {1}));
  EXPECT_EQ(inputs.SeriesMap().at("a"), (Series{{0, 1}, {10, nullptr}, {20, nullptr}}));
  EXPECT_TRUE(Read(inputs, "a", 10, 0.0).is_null());

  inputs.LoadSeries(json::array({{{"label", "b"}, {"x", {0}}}}));
  inputs.LoadSeries(List("c", {0}, nullptr));
  EXPECT_EQ(inputs.SeriesMap().at("b"), (Series{{0, nullptr}}));
  EXPECT_EQ(inputs.SeriesMap().at("c"), (Series{{0, nullptr}}));
}

// Unsigned 5 keeps its value, false gives time 0, and integer -1 gives UINT64_MAX.
TEST(LoadSeries, XValuesConvertToTimes) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("a", {5u, 1.9, true, false, -1}, {1, 2, 3, 4, 5}));
  EXPECT_EQ(
      inputs.SeriesMap().at("a"),
      (Series{{5, 1}, {1, 3}, {0, 4}, {UINT64_MAX, 5}}));  // 1.9 -> 1, later true -> 1 replaces
  // Of two equal times, the later value is kept.
  inputs.LoadSeries(List("b", {0, 0}, {1, 2}));
  EXPECT_EQ(inputs.SeriesMap().at("b"), (Series{{0, 2}}));
  inputs.LoadSeries(List("c", {-2.5, 1e30}, {1, 2}));  // negative doubles load at 0, huge saturate
  EXPECT_EQ(inputs.SeriesMap().at("c"), (Series{{0, 1}, {UINT64_MAX, 2}}));
}

// A label that is not a string stops the load without an error: a is loaded, and the element with
// label 5 and everything after it are dropped.
TEST(LoadSeries, EndsSilentlyAtAFaultyElement) {
  SimulationInputs inputs;
  inputs.LoadSeries(json::array({{{"label", "a"}, {"x", {0}}, {"y", {1}}},
                                 {{"label", 5}, {"x", {0}}, {"y", {1}}},
                                 {{"label", "c"}, {"x", {0}}, {"y", {1}}}}));
  EXPECT_EQ(inputs.loaded_names, std::set<std::string>{"a"});
  EXPECT_EQ(inputs.SeriesMap().size(), 1u);

  // A string x value ends the load partway through a series. The sample at 0 stored before the
  // fault stays, but a is not marked loaded and b is never reached.
  SimulationInputs refused_x;
  refused_x.LoadSeries(json::array({{{"label", "a"}, {"x", {0, "5", 10}}, {"y", {1, 2, 3}}},
                                    {{"label", "b"}, {"x", {0}}, {"y", {1}}}}));
  EXPECT_EQ(refused_x.SeriesMap().at("a"), (Series{{0, 1}}));  // stored samples stay
  EXPECT_TRUE(refused_x.loaded_names.empty());                 // but the label is not loaded
  EXPECT_FALSE(refused_x.Contains("b"));

  // A null first x stores nothing yet leaves an empty entry for a, which ToJson writes with null x
  // and y.
  SimulationInputs first_refused;
  first_refused.LoadSeries(List("a", {nullptr}, {1}));
  EXPECT_TRUE(first_refused.SeriesMap().at("a").empty());
  EXPECT_EQ(first_refused.ToJson(),
            json::array({{{"label", "a"}, {"x", nullptr}, {"y", nullptr}}}));

  // A string y stops the load before a stores anything, so neither a nor b appears.
  SimulationInputs bad_y;
  bad_y.LoadSeries(json::array({List("a", {0}, "text")[0], List("b", {0}, {1})[0]}));
  EXPECT_FALSE(bad_y.Contains("a"));
  EXPECT_FALSE(bad_y.Contains("b"));

  // An element that is not an object stops the load at once, so b is never reached.
  SimulationInputs not_object;
  not_object.LoadSeries(json::array({3, List("b", {0}, {1})[0]}));
  EXPECT_TRUE(not_object.SeriesMap().empty());
}

// Unlike the faults above, an x that is a number or is missing skips only its own element, and
// loading continues to c.
TEST(LoadSeries, SkipsElementsWhoseXIsNotAList) {
  SimulationInputs inputs;
  inputs.LoadSeries(json::array({{{"label", "a"}, {"x", 5}, {"y", {1}}},
                                 {{"label", "b"}, {"y", {1}}},
                                 List("c", {0}, {1})[0]}));
  EXPECT_FALSE(inputs.Contains("a"));
  EXPECT_FALSE(inputs.Contains("b"));
  EXPECT_EQ(inputs.loaded_names, std::set<std::string>{"c"});
}

// Test adapter for Load: ToJson hands back the fixed data, or throws a runtime_error carrying the
// text when the data is a string, so adapter failures can be checked.
class FixedAdapter : public DataAdapter {
 public:
  explicit FixedAdapter(json data) : data_(std::move(data)) {}
  json ToJson() const override {
    if (data_.is_string()) throw std::runtime_error(data_.get<std::string>());
    return data_;
  }

 private:
  json data_;
};

// An empty x marks the label loaded but stores no entry. The first read falls back to 4.0 and
// records it at 10. Later reads at 20, and even at 0, answer from that one sample. After
// RunCyclic(30), ReadLoadedNumber finds 4.0.
TEST(LoadSeries, AnEmptyXMarksTheLabelLoadedWithoutSamples) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("a", json::array(), json::array()));
  EXPECT_EQ(inputs.loaded_names, std::set<std::string>{"a"});
  // No entry until a read records one: the label is neither counted nor
  // found, and is not in the written series list.
  EXPECT_FALSE(inputs.Contains("a"));
  EXPECT_TRUE(inputs.SeriesMap().empty());
  EXPECT_TRUE(inputs.ToJson().is_null());
  EXPECT_EQ(Read(inputs, "a", 10, 4.0), 4.0);  // falls back and records
  EXPECT_EQ(Read(inputs, "a", 20, 8.0), 4.0);  // then answers from that sample
  EXPECT_EQ(Read(inputs, "a", 0, 8.0), 4.0);
  EXPECT_EQ(inputs.SeriesMap().at("a"), (Series{{10, 4.0}}));
  double number = 0;
  inputs.RunCyclic(30);
  EXPECT_TRUE(inputs.ReadLoadedNumber("a", &number));
  EXPECT_EQ(number, 4.0);

  // Without an entry, a later element of the label is not skipped; a "y"
  // that is not a list does not end the load when there is no "x" to pair
  // it with.
  SimulationInputs later;
  // The first b element has an empty x and a non-list y; because it leaves no entry, the second b
  // element still loads 9, and c follows.
  later.LoadSeries(json::array({{{"label", "b"}, {"x", json::array()}, {"y", 7}},
                                List("b", {0}, {9})[0],
                                List("c", {0}, {1})[0]}));
  EXPECT_EQ(later.SeriesMap().at("b"), (Series{{0, 9}}));
  EXPECT_EQ(later.loaded_names, (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(Read(later, "b", 5, 1.0), 9);

  // A step window answers the first read of such a label.
  SimulationInputs windowed;
  // The window answers 6.0 at 50 and that answer is recorded at 50. After the windows are cleared,
  // the read at 500 is answered from the recorded sample rather than the fallback 1.0.
  windowed.LoadSeries(List("a", json::array(), json::array()));
  windowed.step_inputs.push_back(Window(0, 100, "a", Series{{0, 6.0}}));
  EXPECT_EQ(Read(windowed, "a", 50, 1.0), 6.0);
  windowed.step_inputs.clear();
  EXPECT_EQ(Read(windowed, "a", 500, 1.0), 6.0);
  EXPECT_EQ(windowed.SeriesMap().at("a"), (Series{{50, 6.0}}));

  // The same through Load; a label that already has samples keeps them and
  // from then on answers from them.
  SimulationInputs merged;
  // m has a recorded sample at 0 before Load. The load marks both m and n loaded, but n gets no
  // entry. m then answers 2.0 at 50 from its sample and does not record that read.
  Read(merged, "m", 0, 2.0);
  merged.Load(FixedAdapter(json::array(
      {List("m", json::array(), json::array())[0], List("n", json::array(), json::array())[0]})));
  EXPECT_FALSE(merged.Contains("n"));
  EXPECT_EQ(merged.loaded_names, (std::set<std::string>{"m", "n"}));
  EXPECT_EQ(Read(merged, "m", 50, 3.0), 2.0);
  EXPECT_EQ(merged.SeriesMap().at("m"), (Series{{0, 2.0}}));
}

// A top-level value that is not a list, such as an object or null, loads nothing.
TEST(LoadSeries, ANonListLoadsNothing) {
  SimulationInputs inputs;
  inputs.LoadSeries(json::object({{"label", "a"}, {"x", {0}}, {"y", {1}}}));
  inputs.LoadSeries(nullptr);
  EXPECT_TRUE(inputs.SeriesMap().empty());
  EXPECT_TRUE(inputs.loaded_names.empty());
}

// Load merges into an existing series: the adapter's sample at 10 replaces the loaded value 2, and
// the sample at 20 is added.
TEST(Load, MergesIntoExistingSeries) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("a", {0, 10}, {1, 2}));
  inputs.Load(FixedAdapter(List("a", {10, 20}, {5, 6})));
  EXPECT_EQ(inputs.SeriesMap().at("a"), (Series{{0, 1}, {10, 5}, {20, 6}}));

  // Unlike LoadSeries, Load does not skip a label that only has a recorded read: its samples are
  // merged in and the label becomes loaded.
  Read(inputs, "read", 0, 1.0);
  inputs.Load(FixedAdapter(List("read", {5}, {2})));
  EXPECT_EQ(inputs.SeriesMap().at("read"), (Series{{0, 1.0}, {5, 2}}));
  EXPECT_EQ(inputs.loaded_names, (std::set<std::string>{"a", "read"}));
}

// A null adapter result loads nothing. A throwing adapter's exception reaches the caller. A
// non-object element in the adapter's list ends the load after a, as it does in LoadSeries.
TEST(Load, NullLoadsNothingAndAdapterErrorsReachTheCaller) {
  SimulationInputs inputs;
  inputs.Load(FixedAdapter(nullptr));
  EXPECT_TRUE(inputs.SeriesMap().empty());
  EXPECT_THROW(inputs.Load(FixedAdapter("adapter failed")), std::runtime_error);
  inputs.Load(FixedAdapter(json::array({List("a", {0}, {1})[0], 4, List("b", {0}, {1})[0]})));
  EXPECT_EQ(inputs.loaded_names, std::set<std::string>{"a"});
}

// Clear drops the series and the loaded names but keeps the step windows, now_ms and the values
// last read.
TEST(SimulationInputs, ClearKeepsWindowsTimeAndValues) {
  SimulationInputs inputs;
  inputs.LoadSeries(List("a", {0}, {1}));
  inputs.step_inputs.push_back(Window(0, 10, "b", {{0, 2}}));
  inputs.RunCyclic(5);
  inputs.Get("a", 0.0);
  inputs.Clear();
  EXPECT_TRUE(inputs.SeriesMap().empty());
  EXPECT_TRUE(inputs.loaded_names.empty());
  EXPECT_EQ(inputs.step_inputs.size(), 1u);
  EXPECT_EQ(inputs.now_ms, 5u);
  EXPECT_EQ(inputs.Values().at("a"), 1);
}

}  // namespace
}  // namespace KestravaBase
