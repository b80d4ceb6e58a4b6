/*
 * Checks IoBuffer, which holds current values by name and recorded series of time-value samples.
 * Record thins a run of equal values down to its first and latest sample, and Put sets a value and
 * records it the same way. ToJson writes every series as label/x/y lists with y as doubles and
 * refuses non-numbers. A copy keeps the series but not the values. Also checks Clear of
 * SimulationInputs and RunCyclic of SimulationOutputs.
 */
#include "model/io_buffer.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/simulation_inputs.h"
#include "model/simulation_outputs.h"

namespace KestravaBase {
namespace {

using Samples = std::vector<std::pair<std::uint64_t, json>>;

// Records every sample under one name and returns that series, so each case below needs to list
// only its samples.
Series Recorded(const Samples& samples) {
  IoBuffer buffer;
  for (const auto& s : samples) buffer.Record("x", s.first, s.second);
  return buffer.SeriesMap().at("x");
}

struct ThinningCase {
  const char* what;
  Samples recorded;
  Series kept;
};

// A third equal value in a row replaces the second rather than being added, so a run keeps its
// first and its latest sample. Equality is numeric, so 1 and 1.0 thin but 1 and true do not. A
// time already held is overwritten.
TEST(IoBufferRecord, KeepsFirstAndLatestOfEqualRuns) {
  const ThinningCase cases[] = {
      {"four equal values", {{0, "a"}, {10, "a"}, {20, "a"}, {30, "a"}}, {{0, "a"}, {30, "a"}}},
      {"two runs",
       {{0, "a"}, {10, "a"}, {20, "b"}, {30, "b"}, {40, "b"}},
       {{0, "a"}, {10, "a"}, {20, "b"}, {40, "b"}}},
      {"a single sample is never lost", {{0, 1}}, {{0, 1}}},
      {"the second equal value stays", {{0, 1}, {10, 1}}, {{0, 1}, {10, 1}}},
      {"the third equal value replaces the second", {{0, 1}, {10, 1}, {20, 1}}, {{0, 1}, {20, 1}}},
      {"integer then equal doubles thin", {{0, 1}, {10, 1.0}, {20, 1.0}}, {{0, 1}, {20, 1.0}}},
      {"a boolean after a number does not thin",
       {{0, 1}, {10, 1}, {20, true}},
       {{0, 1}, {10, 1}, {20, true}}},
      {"a time already held is replaced", {{0, 1}, {10, 2}, {10, 3}}, {{0, 1}, {10, 3}}},
      {"an earlier time can remove the latest",
       {{0, "a"}, {10, "a"}, {5, "a"}},
       {{0, "a"}, {5, "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Recorded(c.recorded), c.kept) << c.what;
}

// NaN never equals itself, so all five NaN samples stay.
TEST(IoBufferRecord, NeverThinsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  IoBuffer buffer;
  for (std::uint64_t t = 0; t < 5; ++t) buffer.Record("x", t, nan);
  EXPECT_EQ(buffer.SeriesMap().at("x").size(), 5u);
}

TEST(IoBufferPut, SetsTheValueAndThinsLikeRecord) {
  IoBuffer buffer;
  for (std::uint64_t t : {0, 10, 20}) buffer.Put("p", t, 4.5);
  EXPECT_EQ(buffer.Values().at("p"), 4.5);
  EXPECT_EQ(buffer.SeriesMap().at("p"), (Series{{0, 4.5}, {20, 4.5}}));
}

TEST(IoBufferToJson, IsNullWithoutSeries) { EXPECT_TRUE(IoBuffer().ToJson().is_null()); }

// Series come out ordered by label, with times as unsigned integers and values as doubles, even
// when recorded as 1 or 2u.
TEST(IoBufferToJson, WritesLabelXAndYAsDoubles) {
  IoBuffer buffer;
  buffer.Record("b", 0, 1);
  buffer.Record("b", 7, 2u);
  buffer.Record("a", 3, 0.5);
  const json expected = json::parse(R"([
    {"label": "a", "x": [3], "y": [0.5]},
    {"label": "b", "x": [0, 7], "y": [1.0, 2.0]}])");
  const json written = buffer.ToJson();
  EXPECT_EQ(written, expected);
  EXPECT_TRUE(written[1]["y"][0].is_number_float());
  EXPECT_TRUE(written[1]["x"][1].is_number_unsigned());
}

TEST(IoBufferToJson, WritesNullsForASeriesWithoutSamples) {
  IoBuffer buffer;
  // operator[] on the map creates an empty series, which ToJson writes with null x and y.
  buffer.SeriesMap()["empty"];
  EXPECT_EQ(buffer.ToJson(), json::parse(R"([{"label": "empty", "x": null, "y": null}])"));
}

// Any non-number sample makes ToJson throw the JSON library's own type_error 302 with its standard
// message, and both series stay in the map afterwards.
TEST(IoBufferToJson, FailsOnANonNumericSampleAndChangesNothing) {
  for (const json& bad : {json(true), json("1"), json(nullptr), json::array({1})}) {
    IoBuffer buffer;
    buffer.Record("a", 0, 1);
    buffer.Record("b", 0, bad);
    try {
      buffer.ToJson();
      ADD_FAILURE() << "no error for " << bad.dump();
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 302);
      EXPECT_EQ(std::string(e.what()),
                std::string("[json.exception.type_error.302] type must be number, but is ") +
                    bad.type_name());
    }
    EXPECT_EQ(buffer.SeriesMap().size(), 2u);
  }
}

// Get on an unknown name adds it as integer 0; Declare on a name that already has a value leaves
// that value.
TEST(Model, GetDeclaresAMissingNameAsZero) {
  IoBuffer buffer;
  json& value = buffer.Get("missing");
  EXPECT_TRUE(value.is_number_integer());
  EXPECT_EQ(value, 0);
  buffer.Values()["kept"] = "text";
  buffer.Declare("kept");
  EXPECT_EQ(buffer.Values().at("kept"), "text");
}

TEST(Model, FinalizeWithoutChildrenDoesNothing) {
  IoBuffer buffer;
  buffer.Finalize();
  EXPECT_TRUE(buffer.Values().empty());
}

// The copy constructor keeps the recorded series but starts with no current values.
TEST(IoBufferCopy, CarriesSeriesButNotValues) {
  IoBuffer buffer;
  buffer.Put("a", 0, 1);
  IoBuffer copy(buffer);
  EXPECT_TRUE(copy.Contains("a"));
  EXPECT_TRUE(copy.Values().empty());
}

// Clear removes the recorded series and loaded names; the step windows, now_ms and current values
// survive.
TEST(SimulationInputsClear, KeepsStepWindowsTimeAndLookedUpValues) {
  SimulationInputs inputs;
  inputs.Record("s", 0, 1);
  inputs.loaded_names.insert("s");
  inputs.step_inputs.push_back(StepInputs{0, 10, {}});
  inputs.Values()["s"] = 1;
  inputs.RunCyclic(40);
  inputs.Clear();
  EXPECT_FALSE(inputs.Contains("s"));
  EXPECT_TRUE(inputs.loaded_names.empty());
  EXPECT_EQ(inputs.step_inputs.size(), 1u);
  EXPECT_EQ(inputs.now_ms, 40u);
  EXPECT_EQ(inputs.Values().at("s"), 1);
}

// Each RunCyclic records every current value at its time, so three equal cycles thin down to the
// samples at 0 and 20.
TEST(SimulationOutputsRunCyclic, RecordsEveryCurrentValue) {
  SimulationOutputs outputs;
  outputs.Get("a") = 1.5;
  outputs.Get("b") = 2;
  outputs.RunCyclic(0);
  outputs.RunCyclic(10);
  outputs.RunCyclic(20);
  EXPECT_EQ(outputs.SeriesMap().at("a"), (Series{{0, 1.5}, {20, 1.5}}));
  EXPECT_EQ(outputs.SeriesMap().at("b"), (Series{{0, 2}, {20, 2}}));
}

}  // namespace
}  // namespace KestravaBase
