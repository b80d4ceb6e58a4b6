/*
 * Exercises reading and expanding sweep plans. ReadSweepPlan parses and validates a plan file into
 * a SweepPlan. BaseDocument picks the document the runs start from. ExpandPlan turns a grid or an
 * explicit list into numbered PlanRun entries, each holding a complete run document.
 * RunMetaDocument and UnreadPlanNames report on those runs. The PlanFiles fixture writes each plan
 * text to its own file in a fresh scratch folder, so every test goes through the real file path,
 * including error messages that quote that path. Many cases check the exact message and which of
 * several faults is reported first.
 */
#include "model/plans/sweep_plan.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ordered_json keeps members in their written order. The dump comparisons below rely on that
// order.
ordered_json Doc(const char* text) { return ordered_json::parse(text); }

// Plan files in a private scratch folder that goes away with the test.
class PlanFiles : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing X's in place, which is why it is given the string's own buffer.
  // The ASSERT ends the test if no folder could be made, so no test writes elsewhere.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "plans.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Numbering each file from count_ keeps a later write in the same test from overwriting a plan
  // whose path an earlier check still uses.
  std::string Write(const std::string& text) {
    const std::string path = dir_ + "/plan" + std::to_string(++count_) + ".json";
    std::ofstream(path) << text;
    return path;
  }
  SweepPlan Read(const std::string& text) { return ReadSweepPlan(Write(text)); }
  // Returns the message of a runtime_error, or a marker when nothing was thrown, so tables can
  // match with HasSubstr. Exceptions of other types escape and fail the test.
  std::string ReadError(const std::string& text) {
    try {
      Read(text);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "(no error)";
  }
  // The empty default base and the fixed timestamp text make each run's executionTime and contents
  // predictable for exact dumps.
  std::vector<PlanRun> Expand(const std::string& text,
                              const ordered_json& base = ordered_json::object()) {
    return ExpandPlan(Read(text), base, "05-03-2025 14:07:09");
  }
  // Catches any std::exception, because some expansion failures come from the JSON library rather
  // than as runtime_error.
  std::string ExpandError(const std::string& text,
                          const ordered_json& base = ordered_json::object()) {
    try {
      Expand(text, base);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no error)";
  }

  std::string dir_;
  int count_ = 0;
};

// A plan with only "simulation" has no binary and the "defaults" base. It expands to a single run,
// numbered 1 and named "base". In the run document, inputs come first, then parameters, then
// executionTime.
TEST_F(PlanFiles, SimulationOnlyIsOneBaseRun) {
  const SweepPlan plan = Read(R"({"simulation": "room"})");
  EXPECT_EQ(plan.simulation, "room");
  EXPECT_EQ(plan.binary, "");
  EXPECT_EQ(plan.base, "defaults");
  const auto runs = ExpandPlan(plan, BaseDocument(plan, Doc("{}")), "t");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].number, 1);
  EXPECT_EQ(runs[0].name, "base");
  EXPECT_EQ(runs[0].document.dump(), R"({"inputs":[],"parameters":{},"executionTime":"t"})");
}

// plan.document keeps the whole plan as read, unknown members and order included. A non-string
// "binary" reads as empty, and an object "base" is reported as "inline".
TEST_F(PlanFiles, FieldsAndDocumentAsRead) {
  const SweepPlan plan =
      Read(R"({"z": 1, "simulation": "s", "binary": "b/sim", "base": {"parameters": {"k": 1}}})");
  EXPECT_EQ(plan.binary, "b/sim");
  EXPECT_EQ(plan.base, "inline");
  EXPECT_EQ(plan.document.dump(),
            R"({"z":1,"simulation":"s","binary":"b/sim","base":{"parameters":{"k":1}}})");
  EXPECT_EQ(Read(R"({"simulation": "s", "binary": 7})").binary, "");
  EXPECT_EQ(Read(R"({"simulation": "s", "base": "current"})").base, "current");
}

// The cases show the order of checks. Parsing comes first: trailing text and comments fail it.
// Then "simulation" must be a non-empty string, then "base" must be known, then member types are
// checked, and last comes the runs-versus-grid conflict. The null base with "runs": 5 shows the
// base check running before the type check.
TEST_F(PlanFiles, ReadErrorsInTheirOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1]", "is not a JSON object"},
      {"{\"simulation\": \"s\"} x", "is not a JSON object"},
      {"{/*c*/ \"simulation\": \"s\"}", "is not a JSON object"},
      {"{\"simulation\": 5}", "Plan has no \"simulation\""},
      {"{\"simulation\": \"\"}", "Plan has no \"simulation\""},
      {"{\"base\": \"x\"}", "Plan has no \"simulation\""},
      {"{\"simulation\": \"s\", \"base\": \"Defaults\"}",
       "Unknown base \"Defaults\" - use \"defaults\", \"current\", or an inline document."},
      {"{\"simulation\": \"s\", \"base\": 3}", "Unknown base \"3\" - use"},
      {"{\"simulation\": \"s\", \"base\": null}", "Unknown base \"null\" - use"},
      {"{\"simulation\": \"s\", \"base\": null, \"runs\": 5}", "Unknown base \"null\""},
      {"{\"simulation\": \"s\", \"runs\": {}}",
       "Plan's \"parameters\" and \"inputs\" must be objects and \"runs\" a list"},
      {"{\"simulation\": \"s\", \"runs\": null}", "must be objects and \"runs\" a list"},
      {"{\"simulation\": \"s\", \"parameters\": []}", "must be objects and \"runs\" a list"},
      {"{\"simulation\": \"s\", \"inputs\": null}", "must be objects and \"runs\" a list"},
      {"{\"simulation\": \"s\", \"runs\": [{}], \"parameters\": {\"k\": [1]}}",
       "Plan uses both \"runs\" and grid keys (\"parameters\"/\"inputs\") - use one or the other."},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_THAT(ReadError(text), ::testing::HasSubstr(message)) << text;
  }
  // A failed parse names the full path of the plan file.
  const std::string path = Write("[]");
  try {
    ReadSweepPlan(path);
    ADD_FAILURE() << "a list read as a plan";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Plan " + path + " is not a JSON object");
  }
  // A file that cannot be opened gets its own message, distinct from one that opens but does not
  // parse.
  EXPECT_THROW(ReadSweepPlan(dir_ + "/missing.json"), std::runtime_error);
  try {
    ReadSweepPlan(dir_ + "/missing.json");
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open plan " + dir_ + "/missing.json");
  }
  // An empty "runs" list next to grid keys is accepted. Only a non-empty list conflicts with grid
  // keys.
  EXPECT_NO_THROW(Read(R"({"simulation": "s", "runs": [], "parameters": {"k": [1]}})"));
}

// "defaults" gives an empty object. "current" gives the supplied document, or an empty object when
// that document is null. An inline base gives the plan's own object.
TEST_F(PlanFiles, BaseDocumentForEachBase) {
  const ordered_json current = Doc(R"({"parameters": {"c": 1}})");
  EXPECT_EQ(BaseDocument(Read(R"({"simulation": "s"})"), current), Doc("{}"));
  EXPECT_EQ(BaseDocument(Read(R"({"simulation": "s", "base": "current"})"), current), current);
  EXPECT_EQ(BaseDocument(Read(R"({"simulation": "s", "base": "current"})"), Doc("null")),
            Doc("{}"));
  EXPECT_EQ(BaseDocument(Read(R"({"simulation": "s", "base": {"inputs": []}})"), current),
            Doc(R"({"inputs": []})"));
}

// The grid is a cartesian product in key order, with the last key varying fastest. Run 3 is index
// 2; with two values of b per value of a, that is a's second value and b's first. A parameter-only
// grid leaves variants an empty object, and RunMetaDocument then lists inputs as an empty list.
TEST_F(PlanFiles, GridFirstParameterVariesSlowest) {
  const auto runs = Expand(R"({"simulation": "s", "parameters": {"a": [1, 2], "b": ["x", "y"]}})");
  std::vector<std::string> names;
  for (const PlanRun& run : runs) names.push_back(std::to_string(run.number) + " " + run.name);
  EXPECT_THAT(names, ElementsAre("1 a=1, b=x", "2 a=1, b=y", "3 a=2, b=x", "4 a=2, b=y"));
  EXPECT_EQ(runs[2].parameters.dump(), R"({"a":2,"b":"x"})");
  EXPECT_EQ(runs[2].variants, Doc("{}"));
  EXPECT_EQ(RunMetaDocument(runs[2]).dump(),
            R"({"run":3,"name":"a=2, b=x","parameters":{"a":2,"b":"x"},"inputs":[]})");
}

// Each name part is key=value, with the value written as JsonValueText: 2.0 keeps its decimal
// point, an object is compact and a string is bare.
TEST_F(PlanFiles, GridNamePartsUseValueText) {
  const auto runs = Expand(R"({"simulation": "s", "parameters": {"a": [2.0, {"k": [1]}, "t"]}})");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].name, "a=2.0");
  EXPECT_EQ(runs[1].name, "a={\"k\":[1]}");
  EXPECT_EQ(runs[2].name, "a=t");
}

// Each named variant, in written order, becomes one run. Its series gets a "label" equal to the
// input key and becomes the run document's input. variants maps each input key to the variant
// chosen, and RunMetaDocument shows that map.
TEST_F(PlanFiles, GridInputVariants) {
  const auto runs = Expand(
      R"({"simulation": "s", "inputs": {"load": {"low": {"x": [0], "y": [1]}, "high": {"x": [0], "y": [9]}}}})");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].name, "load=low");
  EXPECT_EQ(runs[1].name, "load=high");
  EXPECT_EQ(runs[0].variants, Doc(R"({"load": "low"})"));
  EXPECT_EQ(runs[1].variants, Doc(R"({"load": "high"})"));
  EXPECT_EQ(RunMetaDocument(runs[0]).dump(),
            R"({"run":1,"name":"load=low","parameters":{},"inputs":{"load":"low"}})");
  EXPECT_EQ(
      runs[1].document.dump(),
      R"({"inputs":[{"label":"load","x":[0],"y":[9]}],"parameters":{},"executionTime":"05-03-2025 14:07:09"})");
}

// A run's name is the value text of "name", so 7 becomes "7". Without a name it becomes "run N",
// where N counts from 1; an empty name is kept. The run document keeps the inputs in written order
// (w then a), while RunMetaDocument lists their names as a then w. A series' own "label" is
// replaced by its key and extra members such as "q" are dropped.
TEST_F(PlanFiles, ListForm) {
  const auto runs = Expand(R"({"simulation": "s", "runs": [
      {"name": "first", "parameters": {"k": 1}, "inputs": {"w": {"x": [0], "y": [1]}, "a": {"x": [0], "y": [2], "label": "zz", "q": 1}}},
      {"name": 7},
      {},
      {"name": ""}]})");
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].name, "first");
  EXPECT_EQ(runs[1].name, "7");
  EXPECT_EQ(runs[2].name, "run 3");
  EXPECT_EQ(runs[3].name, "");
  EXPECT_EQ(RunMetaDocument(runs[0]).dump(),
            R"({"run":1,"name":"first","parameters":{"k":1},"inputs":["a","w"]})");
  EXPECT_EQ(
      runs[0].document.dump(),
      R"({"inputs":[{"label":"w","x":[0],"y":[1]},{"label":"a","x":[0],"y":[2]}],"parameters":{"k":1},)"
      R"("executionTime":"05-03-2025 14:07:09"})");
}

// Run parameters are merged over the base: k is overridden, new is added and b is kept. A run
// input removes every base input with that label, both "load" entries here, and is appended after
// the inputs that remain. Base members other than inputs and parameters, such as "other", do not
// reach the run document.
TEST_F(PlanFiles, RunValuesGoIntoTheBase) {
  const ordered_json base = Doc(R"({"other": 1, "parameters": {"b": 0, "k": 0},
      "inputs": [{"label": "load", "x": [0], "y": [0]}, {"label": "wind", "x": [0], "y": [3]}, {"label": "load", "x": [5], "y": [5]}]})");
  const auto runs = Expand(
      R"({"simulation": "s", "runs": [{"parameters": {"k": 2, "new": 1}, "inputs": {"load": {"x": [0], "y": [1]}}}]})",
      base);
  EXPECT_EQ(runs[0].document.dump(),
            R"({"inputs":[{"label":"wind","x":[0],"y":[3]},{"label":"load","x":[0],"y":[1]}],)"
            R"("parameters":{"b":0,"k":2,"new":1},"executionTime":"05-03-2025 14:07:09"})");
}

// A base "inputs" that is not a list is still turned into one. An object's member values are kept
// in order, with the same label filtering ("load" dropped, 4 kept). null contributes nothing, and
// a scalar stays as a single entry. A base that is not an object yields empty inputs.
TEST_F(PlanFiles, BaseInputsInOtherForms) {
  const char* plan = R"({"simulation": "s", "runs": [{"inputs": {"load": {"x": [0], "y": [1]}}}]})";
  EXPECT_EQ(
      InputsOf(Expand(plan, Doc(R"({"inputs": {"a": {"label": "load"}, "b": 4}})"))[0].document)
          .dump(),
      R"([4,{"label":"load","x":[0],"y":[1]}])");
  EXPECT_EQ(InputsOf(Expand(plan, Doc(R"({"inputs": null})"))[0].document).dump(),
            R"([{"label":"load","x":[0],"y":[1]}])");
  EXPECT_EQ(InputsOf(Expand(plan, Doc(R"({"inputs": "x"})"))[0].document).dump(),
            R"(["x",{"label":"load","x":[0],"y":[1]}])");
  EXPECT_EQ(InputsOf(Expand(R"({"simulation": "s"})", Doc("[1]"))[0].document).dump(), "[]");
}

// Value types are checked before emptiness. An empty "a" next to a non-list "b", or next to a
// non-object input, reports the type fault. List-form errors are prefixed with the run's name, or
// with "run N" when it has none. A non-object run fails inside the library's value(). x and y
// lengths must agree and both lists must be non-empty. The last check shows that non-object base
// parameters surface as the library's operator[] error.
TEST_F(PlanFiles, ExpansionErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"simulation": "s", "parameters": {"a": [], "b": 5}})",
       "Parameter \"b\" needs a list of values"},
      {R"({"simulation": "s", "parameters": {"a": []}})",
       "Plan expands to no runs - a \"parameters\" or \"inputs\" entry is empty."},
      {R"({"simulation": "s", "inputs": {"load": {}}})", "Plan expands to no runs"},
      {R"({"simulation": "s", "parameters": {"a": []}, "inputs": {"load": [1]}})",
       "Input \"load\" needs an object of named variants"},
      {R"({"simulation": "s", "runs": [{"name": "r", "parameters": [1]}]})",
       "r: \"parameters\" and \"inputs\" must be objects"},
      {R"({"simulation": "s", "runs": [{}, {"inputs": 3}]})",
       "run 2: \"parameters\" and \"inputs\" must be objects"},
      {R"({"simulation": "s", "runs": [5]})", "cannot use value() with number"},
      {R"({"simulation": "s", "runs": [{"name": "r", "inputs": {"load": {"x": [0, 10], "y": [1]}}}]})",
       "r: input \"load\" has 2 x values but 1 y values"},
      {R"({"simulation": "s", "runs": [{"inputs": {"load": 1}}]})",
       "run 1: input \"load\" needs non-empty \"x\" and \"y\" lists"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_THAT(ExpandError(text), ::testing::HasSubstr(message)) << text;
  }
  EXPECT_THAT(ExpandError(R"({"simulation": "s", "runs": [{"parameters": {"k": 1}}]})",
                          Doc(R"({"parameters": [1]})")),
              ::testing::HasSubstr("cannot use operator[]"));
}

// A plan of `depth` nested lists in its "base" member.
std::string PlanNested(int depth) {
  // Builds depth opening brackets followed by depth closing ones, placed under the inline base.
  return R"({"simulation": "s", "base": {"deep": )" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

// With the plan object and "base" counted, 510 lists reach the 512-level limit and 511 lists go
// one past it. Too deep, a folder and an unreadable file all report the same not-a-JSON-object
// message as malformed text.
TEST_F(PlanFiles, APlanNestedTooDeeplyOrUnreadableIsNotJson) {
  // The plan object and "base" are two levels; 510 lists bring it to 512.
  EXPECT_EQ(Read(PlanNested(510)).base, "inline");
  // Brackets inside strings, after an escaped quote too, are text.
  EXPECT_EQ(Read(R"({"simulation": "s", "note": "\"\\)" + std::string(600, '[') + "\"}").simulation,
            "s");
  // Too deep, and a folder and the process's own memory, which open but
  // fail at the first read.
  for (const std::string& path :
       {Write(PlanNested(511)), Write(PlanNested(200000)), dir_, std::string("/proc/self/mem")}) {
    try {
      ReadSweepPlan(path);
      ADD_FAILURE() << path << " was read as a plan";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Plan " + path + " is not a JSON object");
    }
  }
}

// The grid helper builds p0, p1 and so on, each holding the list 0 to values-1. The extra text
// lands inside "parameters", or closes it when it starts with a brace. The run count is the
// product of the list sizes, computed before any run is built: 12 lists of 10 gives 10^12. 20
// lists of 10 exceeds 64 bits and is reported as more than the largest 64-bit value. Emptiness and
// type faults take precedence over the count. 5 lists of 10 times two input variants gives 200000.
// The limit is inclusive, since exactly 100000 runs expand.
TEST_F(PlanFiles, RunsAreCountedBeforeTheyAreBuilt) {
  const auto grid = [](int parameters, int values, const std::string& extra = "") {
    std::string list;
    for (int v = 0; v < values; ++v) list += (v ? "," : "") + std::to_string(v);
    std::string plan = R"({"simulation": "s", "parameters": {)";
    for (int p = 0; p < parameters; ++p)
      plan += (p ? "," : "") + std::string("\"p") + std::to_string(p) + "\": [" + list + "]";
    return plan + extra + "}}";
  };
  std::string runs;
  // Builds a list of 100001 empty run objects, one past the limit.
  for (int r = 0; r <= 100000; ++r) runs += r ? ",{}" : "{}";
  const std::pair<std::string, std::string> cases[] = {
      {grid(12, 10), "Plan expands to 1000000000000 runs - at most 100000 are allowed."},
      {grid(1, 100001), "Plan expands to 100001 runs - at most 100000 are allowed."},
      {grid(20, 10),
       "Plan expands to more than 18446744073709551615 runs - at most 100000 are allowed."},
      {grid(20, 10, R"(, "empty": [])"),
       "Plan expands to no runs - a \"parameters\" or \"inputs\" entry is empty."},
      {grid(20, 10, R"(, "late": 5)"), "Parameter \"late\" needs a list of values"},
      {grid(5, 10,
            R"(}, "inputs": {"load": {"low": {"x": [0], "y": [1]}, "high": {"x": [0], "y": [2]}})"),
       "Plan expands to 200000 runs - at most 100000 are allowed."},
      {R"({"simulation": "s", "runs": [)" + runs + "]}",
       "Plan expands to 100001 runs - at most 100000 are allowed."},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(ExpandError(text), message) << text.substr(0, 80);
  }
  EXPECT_EQ(Expand(grid(5, 10)).size(), 100000u);
}

// UnreadPlanNames reports parameter names and input labels used by any run that the record lacks.
// Names compare case sensitively, so "Gain" is unread while "gain" is found. Each name appears
// once, with parameters before inputs and each group sorted. Non-object record parameters make
// every parameter unread. Non-object record inputs entries are skipped. A non-object record
// throws, and a plan without names yields none.
TEST_F(PlanFiles, UnreadNamesCompareExactly) {
  const auto runs = Expand(R"({"simulation": "s", "runs": [
      {"parameters": {"gain": 1, "Gain": 2}, "inputs": {"load": {"x": [0], "y": [1]}}},
      {"inputs": {"wind": {"x": [0], "y": [1]}, "air": {"x": [0], "y": [1]}}}]})");
  EXPECT_THAT(
      UnreadPlanNames(
          runs,
          Doc(R"({"parameters": {"gain": 1}, "inputs": [{"label": "load"}, 3, {"label": "wind"}]})")),
      ElementsAre("parameter \"Gain\"", "input \"air\""));
  EXPECT_THAT(UnreadPlanNames(runs, Doc(R"({"parameters": [1]})")),
              ElementsAre("parameter \"Gain\"", "parameter \"gain\"", "input \"air\"",
                          "input \"load\"", "input \"wind\""));
  EXPECT_THROW(UnreadPlanNames(runs, Doc("[]")), json::type_error);
  EXPECT_THAT(UnreadPlanNames(Expand(R"({"simulation": "s"})"), Doc("{}")), IsEmpty());
}

// Only the shape is checked: two-digit day and month, four-digit year, then hours, minutes and
// seconds.
TEST(CurrentTimestamp, DayMonthYearTime) {
  EXPECT_TRUE(
      std::regex_match(CurrentTimestamp(), std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)")));
}

}  // namespace
}  // namespace KestravaBase
