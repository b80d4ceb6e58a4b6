#include "tool/local_comparison.h"

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace KestravaBase {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ordered_json J(const char* text) { return ordered_json::parse(text); }

TEST(ReadJsonFile, DiscardedUnlessJson) {
  KestravaTest::ScratchDir scratch;
  const std::string good = (scratch.Path() / "good.json").string();
  const std::string bad = (scratch.Path() / "bad.json").string();
  std::ofstream(good) << R"({"b": 1, "a": [2]})";
  std::ofstream(bad) << R"({"a": 1} trailing)";
  EXPECT_EQ(ReadJsonFile(good).dump(), R"({"b":1,"a":[2]})");
  EXPECT_TRUE(ReadJsonFile(bad).is_discarded());
  EXPECT_TRUE(ReadJsonFile((scratch.Path() / "missing.json").string()).is_discarded());
}

TEST(SeriesByLabel, LabelledObjectsOnlyLaterWins) {
  const auto series =
      SeriesByLabel("results", J(R"({"results": [{"label": "b", "x": [1]}, {"label": 3}, 4,
      {"label": "a"}, {"label": "b", "x": [2]}]})"));
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series.begin()->first, "a");
  EXPECT_EQ(series.at("b").dump(), R"({"label":"b","x":[2]})");
  EXPECT_EQ(SeriesByLabel("inputs", J(R"({"inputs": {"k": {"label": "z"}}})")).count("z"), 1u);
  EXPECT_TRUE(SeriesByLabel("inputs", J(R"({"inputs": 5})")).empty());
  EXPECT_TRUE(SeriesByLabel("inputs", J("{}")).empty());
  EXPECT_THROW(SeriesByLabel("inputs", J("[]")), json::type_error);
}

TEST(CompareSeriesSection, MissingDiffersAndExtra) {
  const ordered_json local = J(
      R"({"results": [{"label": "t", "x": [0, 1], "y": [1, 2]}, {"label": "p", "x": [0], "y": [1]},
      {"label": "q", "x": [0], "y": [1]}]})");
  const ordered_json execution = J(
      R"({"results": [{"label": "t", "x": [0, 1.0], "y": [1, 2]}, {"label": "q", "x": [0], "y": [2]},
      {"label": "e", "x": [0], "y": [1]}]})");
  EXPECT_THAT(CompareSeriesSection(local, execution, "results"),
              ElementsAre("results \"p\" is missing from the execution", "results \"q\" differs",
                          "results \"e\" is only in the execution"));
  EXPECT_THAT(CompareSeriesSection(J(R"({"inputs": [{"label": "a"}]})"),
                                   J(R"({"inputs": [{"label": "a", "x": null}]})"), "inputs"),
              IsEmpty());
}

TEST(CompareObjectSection, MembersWholeInOrder) {
  const ordered_json local =
      J(R"({"verification": {"r2": {"passed": true, "m": 1}, "r1": {"passed": true}}})");
  const ordered_json execution = J(
      R"({"verification": {"r1": {"passed": true}, "r2": {"passed": true, "m": 1.5}, "r3": {}}})");
  EXPECT_THAT(
      CompareObjectSection(local, execution, "verification"),
      ElementsAre("verification \"r2\" differs", "verification \"r3\" is only in the execution"));
  EXPECT_THAT(CompareObjectSection(J(R"({"requirements": {"R-1": 1}})"), J("{}"), "requirements"),
              ElementsAre("requirements \"R-1\" is missing from the execution"));
  EXPECT_THAT(CompareObjectSection(J(R"({"v": {"a": 1}})"), J(R"({"v": [1, 2]})"), "v"),
              ElementsAre("v \"a\" is missing from the execution",
                          "v \"0\" is only in the execution", "v \"1\" is only in the execution"));
  EXPECT_THAT(CompareObjectSection(J(R"({"v": 5})"), J(R"({"v": null})"), "v"),
              ElementsAre("v \"\" is missing from the execution"));
  // Objects compare member by member in member order.
  EXPECT_THAT(CompareObjectSection(J(R"({"v": {"a": {"x": 1, "y": 2}}})"),
                                   J(R"({"v": {"a": {"y": 2, "x": 1}}})"), "v"),
              ElementsAre("v \"a\" differs"));
  EXPECT_THAT(CompareObjectSection(J(R"({"v": {"a": {"x": 1, "y": [2]}}})"),
                                   J(R"({"v": {"a": {"x": 1.0, "y": [2.0]}}})"), "v"),
              IsEmpty());
}

}  // namespace
}  // namespace KestravaBase
