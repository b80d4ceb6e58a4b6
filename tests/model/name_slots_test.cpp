// Names found once and then written through their slots must behave exactly
// as a search by name: a reused text address, a removed value, a cleared or
// reloaded series and more names than the cache holds all give the answer
// the maps give.
#include "model/name_slots.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/simulation_inputs.h"
#include "model/simulation_outputs.h"

namespace KestravaBase {
namespace {

TEST(NameSlots, TrustsAnEntryOnlyForTheSameTextUnderTheSameStamp) {
  NameSlots<int> slots;
  const std::string a = "alpha";
  char text[16] = "alpha";
  EXPECT_EQ(slots.Find(text, 1), nullptr);
  slots.Remember(text, 1, a, 7);
  ASSERT_NE(slots.Find(text, 1), nullptr);
  EXPECT_EQ(*slots.Find(text, 1), 7);

  const struct {
    const char* what;
    const char* content;
    std::uint64_t stamp;
  } misses[] = {
      {"another stamp", "alpha", 2},
      {"the address now spells another name", "alpine", 1},
      {"a prefix of the name", "alp", 1},
      {"the name and more", "alphabet", 1},
  };
  for (const auto& miss : misses) {
    std::strcpy(text, miss.content);
    EXPECT_EQ(slots.Find(text, miss.stamp), nullptr) << miss.what;
  }
  std::strcpy(text, "alpha");
  EXPECT_NE(slots.Find(text, 1), nullptr);

  const NameSlots<int> copy = slots;
  EXPECT_EQ(copy.Find(text, 1), nullptr);  // a copy starts empty
  slots.Reset();
  EXPECT_EQ(slots.Find(text, 1), nullptr);
}

TEST(OutputSlots, WriteTheOutputTheTextNamesNow) {
  SimulationOutputs outputs;
  char name[16] = "a";
  outputs.SetNumber(name, 1.5);
  std::strcpy(name, "b");  // same address, another name
  outputs.SetNumber(name, 2.5);
  EXPECT_EQ(outputs.Values().at("a"), json(1.5));
  EXPECT_EQ(outputs.Values().at("b"), json(2.5));

  // Removed values come back declared as a search by name declares them.
  outputs.EraseValue("b");
  EXPECT_EQ(outputs.Find(name), nullptr);
  EXPECT_EQ(outputs.Slot(name), json(0));
  outputs.ClearValues();
  EXPECT_TRUE(outputs.Values().empty());
  outputs.SetNumber(name, 4);
  EXPECT_EQ(outputs.Values().size(), 1u);
  EXPECT_EQ(outputs.Values().at("b"), json(4.0));

  // A value set as an integer by other code is replaced as a whole.
  outputs.Values()["i"] = 3;
  outputs.SetNumber("i", 0.25);
  EXPECT_EQ(outputs.Values().at("i"), json(0.25));
}

TEST(OutputSlots, ManyNamesFromTemporaryTextsAllLand) {
  SimulationOutputs outputs;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "output_" + std::to_string(i);
      outputs.SetNumber(name.c_str(), i + round);
    }
    outputs.RunCyclic(static_cast<std::uint64_t>(round) * 10);
  }
  ASSERT_EQ(outputs.Values().size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "output_" + std::to_string(i);
    EXPECT_EQ(outputs.Values().at(name), json(i + 2.0)) << name;
    EXPECT_EQ(outputs.SeriesMap().at(name), (Series{{0, i + 0.0}, {10, i + 1.0}, {20, i + 2.0}}));
  }
}

TEST(OutputSlots, RecordingFollowsClearsAndNewValues) {
  SimulationOutputs outputs;
  outputs.SetNumber("a", 1);
  outputs.RunCyclic(0);
  outputs.Clear();  // the series go, the value stays
  outputs.SetNumber("b", 2);
  outputs.RunCyclic(5);
  EXPECT_EQ(outputs.SeriesMap().at("a"), (Series{{5, 1.0}}));
  EXPECT_EQ(outputs.SeriesMap().at("b"), (Series{{5, 2.0}}));
  outputs.EraseValue("a");
  outputs.RunCyclic(6);
  EXPECT_EQ(outputs.SeriesMap().at("a"), (Series{{5, 1.0}}));
  EXPECT_EQ(outputs.SeriesMap().at("b"), (Series{{5, 2.0}, {6, 2.0}}));
}

TEST(LoadedReads, AnswerAsTheSearchingReadAfterEveryChange) {
  SimulationInputs inputs;
  const char* name = "u";
  double number = 0;
  EXPECT_FALSE(inputs.ReadLoadedNumber(name, &number));  // nothing loaded

  inputs.LoadSeries(json::parse(R"([{"label":"u","x":[0,10],"y":[1,2]}])"));
  inputs.RunCyclic(10);
  ASSERT_TRUE(inputs.ReadLoadedNumber(name, &number));
  EXPECT_EQ(number, 2.0);
  EXPECT_EQ(inputs.Values().at("u"), json(2.0));
  inputs.RunCyclic(0);
  ASSERT_TRUE(inputs.ReadLoadedNumber(name, &number));
  EXPECT_EQ(number, 1.0);

  // Cleared, the name is no longer loaded: the searching read answers.
  inputs.Clear();
  EXPECT_FALSE(inputs.ReadLoadedNumber(name, &number));

  // Loaded again with other samples, and then with a sample that is not a
  // number.
  inputs.LoadSeries(json::parse(R"([{"label":"u","x":[0],"y":[5]}])"));
  ASSERT_TRUE(inputs.ReadLoadedNumber(name, &number));
  EXPECT_EQ(number, 5.0);
  struct Adapter : DataAdapter {
    json ToJson() const override { return json::parse(R"([{"label":"u","x":[3],"y":[true]}])"); }
  } adapter;
  inputs.Load(adapter);
  EXPECT_FALSE(inputs.ReadLoadedNumber(name, &number));

  // An empty loaded series is for the searching read too.
  SimulationInputs empty;
  empty.LoadSeries(json::parse(R"([{"label":"u","x":[]}])"));
  EXPECT_FALSE(empty.ReadLoadedNumber(name, &number));
}

}  // namespace
}  // namespace KestravaBase
