// Applying an inputs document to a simulation, and the results document.
#include <regex>

#include <gtest/gtest.h>

#include "runtime/simulation.h"
#include "workspace/utils/fingerprint.h"

namespace KestravaBase {
namespace {

// One application both loads the listed series, recording "speed" in loaded_names, and stores the
// parameters object; key order in the text does not matter to the comparison.
TEST(ApplyInputs, LoadsTheSeriesAndSetsTheParameters) {
  Simulation simulation;
  simulation.ApplyInputs(
      json::parse("{\"inputs\": [{\"label\": \"speed\", \"x\": [0, 10], \"y\": [1, 2]}],"
                  " \"parameters\": {\"b\": 1, \"a\": 2}}"));
  EXPECT_EQ(simulation.inputs.loaded_names, std::set<std::string>{"speed"});
  EXPECT_EQ(simulation.parameters, json({{"a", 2}, {"b", 1}}));
}

// In list form an entry is set only when it is an object with a string "name" and a "value" key,
// so the numeric name, the missing name, the bare string and the missing value are skipped, while
// an explicit null value is kept.
TEST(ApplyInputs, ParametersAsAListOfNamesAndValues) {
  Simulation simulation;
  simulation.ApplyInputs(json::parse(
      "{\"parameters\": [{\"name\": \"gain\", \"value\": 2}, {\"name\": 5, \"value\": 1},"
      " {\"value\": 3}, \"x\", {\"name\": \"none\"}, {\"name\": \"nil\", \"value\": null}]}"));
  EXPECT_EQ(simulation.parameters, json({{"gain", 2}, {"nil", nullptr}}));
}

// The second element's numeric label ends the series load there, so "c" is never loaded, yet the
// parameters are still applied afterwards.
TEST(ApplyInputs, AFaultySeriesStopsTheLoadButNotTheParameters) {
  Simulation simulation;
  simulation.ApplyInputs(
      json::parse("{\"inputs\": [{\"label\": \"a\", \"x\": [0], \"y\": [1]}, {\"label\": 5, \"x\": "
                  "[0], \"y\": [1]},"
                  " {\"label\": \"c\", \"x\": [0], \"y\": [1]}], \"parameters\": {\"k\": 1}}"));
  EXPECT_EQ(simulation.inputs.loaded_names, std::set<std::string>{"a"});
  EXPECT_EQ(simulation.parameters, json({{"k", 1}}));
}

// A value already in parameters is kept, while one that only holds a fallback from Parameter is
// replaced and leaves defaulted_parameters; unknown names are added.
TEST(ApplyInputs, KeepsValuesTheProgramSetAndReplacesFallbacks) {
  Simulation simulation;
  simulation.parameters = {{"set", 1}};  // as kv_param_set_double does
  simulation.Parameter("defaulted", 1);  // as kv_param_get_or_double does
  simulation.ApplyInputs({{"parameters", {{"set", 2}, {"defaulted", 2}, {"new", 2}}}});
  EXPECT_EQ(simulation.parameters, json({{"set", 1}, {"defaulted", 2}, {"new", 2}}));
  EXPECT_TRUE(simulation.defaulted_parameters.empty());
  // Both names now count as set values, so the second document changes nothing.
  simulation.ApplyInputs({{"parameters", {{"defaulted", 3}, {"new", 3}}}});  // applied twice
  EXPECT_EQ(simulation.parameters, json({{"set", 1}, {"defaulted", 2}, {"new", 2}}));
}

// An array, null, an inputs object instead of an array and a numeric parameters value are each
// ignored without throwing.
TEST(ApplyInputs, OtherShapesApplyWhatTheyCan) {
  Simulation simulation;
  simulation.ApplyInputs(json::array({1, 2}));
  simulation.ApplyInputs(nullptr);
  simulation.ApplyInputs({{"inputs", {{"a", 1}}}, {"parameters", 5}});
  EXPECT_TRUE(simulation.parameters.is_null());
  EXPECT_TRUE(simulation.inputs.SeriesMap().empty());

  // A parameter that cannot be set ends the application quietly.
  simulation.parameters = json::array();
  simulation.ApplyInputs({{"parameters", {{"a", 1}}}});
  EXPECT_EQ(simulation.parameters, json::array());
}

// The run's times are given in milliseconds but written in seconds as floating point: 10000 ms
// becomes 10.0 and 300 ms becomes 0.3.
TEST(ResultsDocument, HoldsTheRunsRecordAndWritesItsOwnParameters) {
  Simulation simulation;
  simulation.total_time_ms = 10000;
  simulation.step_ms = 300;
  simulation.inputs.LoadSeries(json::parse("[{\"label\": \"speed\", \"x\": [0], \"y\": [1]}]"));
  simulation.outputs.Put("power", 0, 5);

  const json document = simulation.ResultsDocument();
  // The integer sample 1 comes back as 1.0, since samples are written as floating point.
  EXPECT_EQ(document["inputs"], json::parse("[{\"label\": \"speed\", \"x\": [0], \"y\": [1.0]}]"));
  EXPECT_EQ(document["results"], json::parse("[{\"label\": \"power\", \"x\": [0], \"y\": [5.0]}]"));
  EXPECT_EQ(document["parameters"]["Kestrava.SimulationTime"], 10.0);
  EXPECT_TRUE(document["parameters"]["Kestrava.SimulationTime"].is_number_float());
  EXPECT_EQ(document["parameters"]["Kestrava.SimulationStepSize"], 0.3);
  EXPECT_EQ(document["parameters"]["Kestrava.BinaryFingerprint"], BinaryFingerprint());
  EXPECT_TRUE(document["parameters"]["Kestrava.BinaryFingerprint"].is_number_unsigned());
  EXPECT_EQ(simulation.parameters, document["parameters"]);  // they stay in the parameters
  EXPECT_FALSE(document.contains("verification"));
  EXPECT_FALSE(document.contains("requirements"));
  // The stamp is two digits, two digits, four digits, then a time with seconds.
  EXPECT_TRUE(std::regex_match(document["executionTime"].get<std::string>(),
                               std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)")))
      << document["executionTime"];

  // The document iterates its keys in name order, and leaves out verification and requirements
  // here.
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"executionTime", "inputs", "parameters", "results"}));
}

// With nothing loaded or recorded, inputs and results are null rather than empty arrays, and the
// fingerprint set on the simulation is written in place of BinaryFingerprint().
TEST(ResultsDocument, EmptyStoresAreNullAndAFingerprintSetIsUsed) {
  Simulation simulation;
  simulation.fingerprint = 12345;
  const json document = simulation.ResultsDocument();
  EXPECT_TRUE(document["inputs"].is_null());
  EXPECT_TRUE(document["results"].is_null());
  EXPECT_EQ(document["parameters"]["Kestrava.BinaryFingerprint"], 12345u);
}

// Verification joins the document only when it is not empty; an empty array is left out like the
// default.
TEST(ResultsDocument, VerificationJoinsWhenNotEmpty) {
  Simulation simulation;
  simulation.verification = {{"limit", {{"passed", true}}}};
  EXPECT_EQ(simulation.ResultsDocument()["verification"], simulation.verification);
  simulation.verification = json::array();
  EXPECT_FALSE(simulation.ResultsDocument().contains("verification"));
}

// Requirements join only once Declare has added an entry, and are written exactly as ToJson()
// gives them.
TEST(ResultsDocument, RequirementsJoinWhenDeclared) {
  Simulation simulation;
  EXPECT_FALSE(simulation.ResultsDocument().contains("requirements"));
  simulation.requirements.Declare("REQ-1", false, 0);
  const json document = simulation.ResultsDocument();
  ASSERT_TRUE(document.contains("requirements"));
  EXPECT_EQ(document["requirements"], simulation.requirements.ToJson());
  EXPECT_TRUE(document["requirements"].contains("REQ-1"));
}

// Loading the boolean sample succeeds; only building the document throws, when the sample is read
// as a number.
TEST(ResultsDocument, ANonNumericSampleFailsWithTheTypeError) {
  Simulation simulation;
  simulation.inputs.LoadSeries(json::parse("[{\"label\": \"flag\", \"x\": [0], \"y\": [true]}]"));
  EXPECT_THROW(simulation.ResultsDocument(), json::type_error);
}

}  // namespace
}  // namespace KestravaBase
