/*
 * Checks JsonInput, which reads an object of named entries with x and y lists into series of
 * double values keyed by millisecond time. RunCyclic then publishes each series' value at a given
 * time. x is taken as seconds unless time_in_ms is set, then shifted by time_offset and multiplied
 * by time_scale; y is shifted by value_offset and multiplied by value_scale. An entry of type
 * "multiple" gives one series per member of y. Faults surface as the JSON library's own
 * exceptions, except in Init, which prints them instead.
 */
#include "model/json_input.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "model/simulation_inputs.h"

namespace KestravaBase {
namespace {

TEST(JsonInput, ReadsSecondsByDefaultAndMillisecondsOnRequest) {
  // 1.5 s becomes 1500 ms and the integer y values are stored as doubles; with time_in_ms set, the
  // same 1.5 becomes 1 ms.
  const json document = {{"speed", {{"x", {0, 1.5}}, {"y", {10, 20}}}}};
  JsonInput seconds;
  seconds.Read(document);
  EXPECT_EQ(seconds.series.at("speed"), (Series{{0, 10.0}, {1500, 20.0}}));
  EXPECT_TRUE(seconds.series.at("speed").at(0).is_number_float());

  JsonInput ms;
  ms.time_in_ms = true;
  ms.Read(document);
  EXPECT_EQ(ms.series.at("speed"), (Series{{0, 10.0}, {1, 20.0}}));
}

TEST(JsonInput, OffsetsAndScales) {
  JsonInput input;
  // With offset -2, 1 s gives -1 s, which clamps to 0, and 3 s gives 1000 ms. With scale 0.5, 4 s
  // gives (4 - 2) × 0.5 = 1 s. Values take the same order, (3 + 1) × 2 = 8. A huge time saturates
  // at UINT64_MAX.
  input.time_offset = -2;
  EXPECT_EQ(input.ToMilliseconds(1), 0u);
  EXPECT_EQ(input.ToMilliseconds(3), 1000u);
  input.time_scale = 0.5;
  EXPECT_EQ(input.ToMilliseconds(4), 1000u);
  input.value_offset = 1;
  input.value_scale = 2;
  EXPECT_EQ(input.ScaleValue(3), 8.0);
  EXPECT_EQ(input.ToMilliseconds(1e300), UINT64_MAX);
}

TEST(JsonInput, MultipleEntriesGiveOneSeriesPerMember) {
  JsonInput input;
  // Each member name joins the entry name with a dot; every member of y is a list paired with the
  // shared x.
  input.Read({{"m", {{"type", "multiple"}, {"x", {0}}, {"y", {{"b", {2}}, {"a", {1}}}}}}});
  EXPECT_EQ(input.series.at("m.a"), (Series{{0, 1.0}}));
  EXPECT_EQ(input.series.at("m.b"), (Series{{0, 2.0}}));
  EXPECT_EQ(input.series.size(), 2u);
}

// A type other than "multiple", such as "table", adds nothing; a type that is not a string throws
// type_error. A null document reads nothing.
TEST(JsonInput, EntryTypes) {
  JsonInput input;
  input.Read({{"t", {{"type", "table"}, {"x", {0}}, {"y", {1}}}}});
  EXPECT_TRUE(input.series.empty());
  EXPECT_THROW(input.Read({{"t", {{"type", 3}, {"x", {0}}, {"y", {1}}}}}), json::type_error);
  EXPECT_THROW(input.Read({{"t", {{"type", nullptr}, {"x", {0}}, {"y", {1}}}}}), json::type_error);
  input.Read({{"n", {{"y", {1}}}}, {"z", {{"x", nullptr}}}});  // no "x": nothing to add
  EXPECT_TRUE(input.series.empty());
  input.Read(nullptr);
  EXPECT_TRUE(input.series.empty());
}

// The JSON library's exception id of a failed Read.
int ReadErrorId(const json& document) {
  // Returns 0 when Read succeeds.
  JsonInput input;
  try {
    input.Read(document);
  } catch (const json::exception& e) {
    return e.id;
  }
  return 0;
}

// Exception ids are compared rather than messages. A "multiple" entry whose y is an empty list
// reads without error.
TEST(JsonInput, FailsWithTheLibrarysOwnErrors) {
  EXPECT_EQ(ReadErrorId({{"s", {{"x", {0, 1}}, {"y", {5}}}}}), 302);      // short y
  EXPECT_EQ(ReadErrorId({{"s", {{"x", {0}}}}}), 302);                     // missing y
  EXPECT_EQ(ReadErrorId({{"s", {{"x", {true}}, {"y", {1}}}}}), 302);      // boolean x
  EXPECT_EQ(ReadErrorId({{"s", {{"x", {0}}, {"y", {"1"}}}}}), 302);       // string y
  EXPECT_EQ(ReadErrorId({{"s", {{"x", "0"}, {"y", {1}}}}}), 305);         // x not a list
  EXPECT_EQ(ReadErrorId({{"s", {{"x", {0}}, {"y", {{"a", 1}}}}}}), 305);  // y an object
  EXPECT_EQ(ReadErrorId({{"m", {{"type", "multiple"}, {"x", {0}}, {"y", {1}}}}}), 207);
  EXPECT_EQ(ReadErrorId({{"m", {{"type", "multiple"}, {"x", {0}}, {"y", {{"a", 3}}}}}}), 305);
  EXPECT_EQ(ReadErrorId(json::array({{{"x", {0}}, {"y", {1}}}})), 207);  // not an object
  EXPECT_EQ(ReadErrorId({{"m", {{"type", "multiple"}, {"x", {0}}, {"y", json::array()}}}}), 0);
}

// Read stores each sample as it goes, so the first pair of a short y stays after the throw; a
// later Read overwrites the value at a time already held.
TEST(JsonInput, SamplesBeforeAFailureStay) {
  JsonInput input;
  EXPECT_THROW(input.Read({{"s", {{"x", {0, 1}}, {"y", {5}}}}}), json::type_error);
  EXPECT_EQ(input.series.at("s"), (Series{{0, 5.0}}));
  input.Read({{"s", {{"x", {0}}, {"y", {6}}}}});  // an existing time is replaced
  EXPECT_EQ(input.series.at("s"), (Series{{0, 6.0}}));
}

// RunCyclic sets a value only for a series with a sample at or before the time, so a is absent at
// 5. Going back to 5 later leaves a at its previous value.
TEST(JsonInput, RunCyclicPublishesTheValueAtTheTime) {
  JsonInput input;
  input.time_in_ms = true;
  input.Read({{"a", {{"x", {10, 20}}, {"y", {1, 2}}}}, {"b", {{"x", {0}}, {"y", {7}}}}});
  input.RunCyclic(5);
  EXPECT_EQ(input.Values().count("a"), 0u);
  EXPECT_EQ(input.Values().at("b"), 7.0);
  input.RunCyclic(15);
  EXPECT_EQ(input.Values().at("a"), 1.0);
  input.RunCyclic(5);
  EXPECT_EQ(input.Values().at("a"), 1.0);  // no sample at or before 5: left as it was
}

// An empty input writes null, and a filled one writes label/x/y lists. Load accepts those lists
// through the DataAdapter interface and marks speed loaded. A copy keeps the series and the
// settings.
TEST(JsonInput, ToJsonAndLoad) {
  JsonInput empty;
  EXPECT_TRUE(empty.ToJson().is_null());

  JsonInput input;
  input.time_in_ms = true;
  input.Read({{"speed", {{"x", {0, 500}}, {"y", {1, 2}}}}});
  EXPECT_EQ(input.ToJson(),
            json::array({{{"label", "speed"}, {"x", {0, 500}}, {"y", {1.0, 2.0}}}}));

  SimulationInputs inputs;
  const DataAdapter& adapter = input;
  inputs.Load(adapter);
  EXPECT_EQ(inputs.SeriesMap().at("speed"), (Series{{0, 1.0}, {500, 2.0}}));
  EXPECT_EQ(inputs.loaded_names.count("speed"), 1u);

  const JsonInput copy = input;
  EXPECT_EQ(copy.series, input.series);
  EXPECT_TRUE(copy.time_in_ms);
}

// Init on a path that cannot be read prints the JSON library's parse error 101 for end of input,
// ending in a newline, and leaves no series; nothing is thrown.
TEST(JsonInput, InitPrintsFailuresToStandardOutput) {
  JsonInput input;
  input.path = "/nonexistent/inputs.json";
  testing::internal::CaptureStdout();
  input.Init();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[json.exception.parse_error.101]"), std::string::npos) << printed;
  EXPECT_NE(printed.find("unexpected end of input"), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_TRUE(input.series.empty());
}

// The temporary file from mkstemp holds a y nested 100000 levels deep. Init prints the depth
// message with its 512-level limit and loads nothing. The file is removed right after Init, before
// the checks run.
TEST(JsonInput, InitRefusesAFileNestedTooDeeply) {
  char name[] = "/tmp/kestrava-json-input-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(name, std::ios::binary)
      << "{\"a\": {\"x\": [0], \"y\": " << std::string(100000, '[') << std::string(100000, ']')
      << "}}";
  JsonInput input;
  input.path = name;
  testing::internal::CaptureStdout();
  input.Init();
  const std::string printed = testing::internal::GetCapturedStdout();
  std::remove(name);
  EXPECT_EQ(printed, "JSON text nested deeper than 512 levels\n");
  EXPECT_TRUE(input.series.empty());
}

}  // namespace
}  // namespace KestravaBase
