/*
 * Tests PersistentSimulation's defaults and serving host, and HandleRunRequest, which sets a
 * request's parameters and input series, runs the model once and returns the results document.
 * ProbeSimulation is a two-step model. Its RunCyclic records the speed it reads and writes an
 * output y built from its run count and step time. That lets each test see which series and
 * parameters a request left in place and how many runs reached Init. Runs also write three runtime
 * parameters of their own, which WithoutRuntimeKeys strips before comparing. Later tests cover an
 * inputs document applied in Init, failures, and requests arriving through the controller.
 */
#include "runtime/persistent_simulation.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

// A persistent simulation of two steps (0 and 500 ms) that remembers what
// it read. `under` stands for the --inputs document, which the run's
// preparation applies just before Init.
class ProbeSimulation : public PersistentSimulation {
 public:
  // Equal total and step times give exactly two steps, at 0 and 500 ms. The fingerprint is what a
  // run writes back as Kestrava.BinaryFingerprint.
  ProbeSimulation() {
    total_time_ms = 500;
    step_ms = 500;
    fingerprint = 12345;
  }
  // The inputs document is applied here, yet a request's own values still win over it, as the test
  // of a document filling in under the request shows. runs counts how many runs reached Init.
  void Init() override {
    if (!under.is_null()) ApplyInputs(under);
    ++runs;
  }
  // Lookup returns the fallback when no speed series is loaded, so such a run records -1.0 at each
  // step. y shows which run and step wrote it: the second run at 500 ms gives 2 * 100 + 500 = 700.
  // The throw comes after y is written, and a fail_at of -1 never equals a step time.
  void RunCyclic(std::uint64_t t_ms) override {
    json fallback = -1.0;
    speed[t_ms] = inputs.Lookup("speed", t_ms, fallback);
    outputs.Get("y") = runs * 100 + static_cast<int>(t_ms);
    if (static_cast<std::int64_t>(t_ms) == fail_at) throw std::runtime_error("step failed");
  }

  // Gives the tests a public way to call HandleRunRequest; it returns the results document.
  json Request(json inputs_json, json parameters_json) {
    return HandleRunRequest(inputs_json, parameters_json);
  }

  json under;
  int runs = 0;
  // Step time in ms at which RunCyclic throws; -1 disables it.
  std::int64_t fail_at = -1;
  // What RunCyclic read for speed, keyed by step time in ms, so a test can compare it with a whole
  // map.
  std::map<std::uint64_t, json> speed;
};

// The parameters a run sets itself from its times and fingerprint, whatever the request carried.
const char* const kRuntimeKeys[] = {"Kestrava.SimulationTime", "Kestrava.SimulationStepSize",
                                    "Kestrava.BinaryFingerprint"};

// Takes the parameters by value, so the caller's document is left untouched.
json WithoutRuntimeKeys(json parameters) {
  for (const char* key : kRuntimeKeys) parameters.erase(key);
  return parameters;
}

TEST(PersistentSimulation, IsNotStrictAboutSubmissionAndHasAController) {
  PersistentSimulation simulation;
  EXPECT_FALSE(simulation.submit_strict);
  EXPECT_NE(simulation.controller, nullptr);
  EXPECT_EQ(PersistentSimulation::kPort, 9090);
}

// An empty KESTRAVA_WS_HOST counts as unset and falls back to loopback. The variable is removed at
// the end, so later tests see the default.
TEST(PersistentSimulation, ServesOnLoopbackUnlessTold) {
  unsetenv("KESTRAVA_WS_HOST");
  EXPECT_EQ(PersistentSimulation::ServeHost(), "127.0.0.1");
  setenv("KESTRAVA_WS_HOST", "10.1.2.3", 1);
  EXPECT_EQ(PersistentSimulation::ServeHost(), "10.1.2.3");
  setenv("KESTRAVA_WS_HOST", "", 1);
  EXPECT_EQ(PersistentSimulation::ServeHost(), "127.0.0.1");
  unsetenv("KESTRAVA_WS_HOST");
}

// Each case starts from {"kept": 1}. Object members are merged over it, and null or an empty
// object leaves it as is. An array's elements land under their index as strings, and a scalar
// lands under the empty key. A request value replaces an existing one.
TEST(HandleRunRequest, ParametersOfEveryKind) {
  struct Case {
    json request;
    json expected;
  };
  const json start = {{"kept", 1}};
  const Case cases[] = {
      {json{{"gain", 2},
            {"name", "x"},
            {"on", true},
            {"list", {1, 2}},
            {"map", {{"a", 1}}},
            {"none", nullptr},
            {"rate", 0.5}},
       json{{"kept", 1},
            {"gain", 2},
            {"name", "x"},
            {"on", true},
            {"list", {1, 2}},
            {"map", {{"a", 1}}},
            {"none", nullptr},
            {"rate", 0.5}}},
      {json(), json{{"kept", 1}}},
      {json::object(), json{{"kept", 1}}},
      {json{5, "a"}, json{{"kept", 1}, {"0", 5}, {"1", "a"}}},
      {json(7), json{{"kept", 1}, {"", 7}}},
      {json("text"), json{{"kept", 1}, {"", "text"}}},
      {json{{"kept", 3}}, json{{"kept", 3}}},
  };
  // A fresh simulation per case keeps one case's merged parameters from reaching the next.
  for (const Case& c : cases) {
    ProbeSimulation simulation;
    simulation.parameters = start;
    const json document = simulation.Request(json(), c.request);
    // The returned document and the simulation's own parameters must agree once the three runtime
    // keys are removed.
    EXPECT_EQ(WithoutRuntimeKeys(document["parameters"]), c.expected) << c.request;
    EXPECT_EQ(WithoutRuntimeKeys(simulation.parameters), c.expected) << c.request;
  }
}

TEST(HandleRunRequest, TheRunWritesItsOwnThreeParameters) {
  ProbeSimulation simulation;
  // The request's 99, 5 and 1 are overwritten: 500 ms becomes 0.5 s for both time and step, and
  // the fingerprint is the constructor's 12345. The ordinary gain passes through.
  const json document = simulation.Request(json(), {{"Kestrava.SimulationTime", 99},
                                                    {"Kestrava.SimulationStepSize", 5},
                                                    {"Kestrava.BinaryFingerprint", 1},
                                                    {"gain", 2}});
  EXPECT_EQ(document["parameters"]["Kestrava.SimulationTime"], 0.5);
  EXPECT_EQ(document["parameters"]["Kestrava.SimulationStepSize"], 0.5);
  EXPECT_EQ(document["parameters"]["Kestrava.BinaryFingerprint"], 12345u);
  EXPECT_EQ(document["parameters"]["gain"], 2);
}

TEST(HandleRunRequest, OverwritesSetAndDefaultedParameters) {
  ProbeSimulation simulation;
  simulation.parameters["gain"] = 1;  // as kv_param_set_double leaves it
  simulation.Parameter("rate", 3);    // a fallback
  // A request value replaces both a value already set and a fallback recorded by Parameter, and
  // the parameter stops counting as defaulted.
  simulation.Request(json(), {{"gain", 2}, {"rate", 4}});
  EXPECT_EQ(simulation.parameters["gain"], 2);
  EXPECT_EQ(simulation.parameters["rate"], 4);
  EXPECT_EQ(simulation.defaulted_parameters.count("rate"), 0u);
  // A value from the request is the request's: a later inputs document does
  // not replace it.
  simulation.SetParameter("rate", 9);
  EXPECT_EQ(simulation.parameters["rate"], 4);
}

TEST(HandleRunRequest, InputsCountMilliseconds) {
  ProbeSimulation simulation;
  // Inputs arrive as an object keyed by label, with x in ms and y as samples. A series of type
  // "multiple" holds its y as named sub-series, listed as motor.a and motor.b. The document sorts
  // series by label and gives samples as doubles.
  const json document = simulation.Request(
      {{"speed", {{"x", {0, 500}}, {"y", {1, 2}}}},
       {"motor", {{"type", "multiple"}, {"x", {0}}, {"y", {{"b", {2}}, {"a", {1}}}}}}},
      json());
  EXPECT_EQ(simulation.speed, (std::map<std::uint64_t, json>{{0, 1.0}, {500, 2.0}}));
  const json expected_inputs = json::parse(R"([
      {"label": "motor.a", "x": [0], "y": [1.0]},
      {"label": "motor.b", "x": [0], "y": [2.0]},
      {"label": "speed", "x": [0, 500], "y": [1.0, 2.0]}])");
  EXPECT_EQ(document["inputs"], expected_inputs);
}

TEST(HandleRunRequest, StartsFromClearedSeries) {
  ProbeSimulation simulation;
  simulation.outputs.Get("kept") = 5;
  simulation.Request({{"speed", {{"x", {0}}, {"y", {3}}}}}, json());
  // This is the second run, so runs is 2 and y reads 200 at 0 ms and 700 at 500 ms. kept was set
  // before any request, so it is a current value recorded at each step.
  const json document = simulation.Request(json::object(), json());
  // The first request's series are gone; what the model reads now is its
  // fallback, recorded as read.
  EXPECT_EQ(simulation.speed, (std::map<std::uint64_t, json>{{0, -1.0}, {500, -1.0}}));
  EXPECT_EQ(simulation.inputs.loaded_names.count("speed"), 0u);
  EXPECT_EQ(document["inputs"],
            json::parse(R"([{"label": "speed", "x": [0, 500], "y": [-1.0, -1.0]}])"));
  // Outputs recorded by this run only; a current value stays and is recorded.
  EXPECT_EQ(document["results"], json::parse(R"([
      {"label": "kept", "x": [0, 500], "y": [5, 5]},
      {"label": "y", "x": [0, 500], "y": [200, 700]}])"));
}

TEST(HandleRunRequest, AnInputsDocumentFillsInUnderTheRequest) {
  ProbeSimulation simulation;
  // The document offers gain 9 and a speed series as well as other and wind. The request's gain 2
  // and speed series take precedence, while other and wind come through from the document.
  simulation.under = json::parse(R"({
      "parameters": {"gain": 9, "other": 3},
      "inputs": [{"label": "speed", "x": [0], "y": [7]}, {"label": "wind", "x": [0], "y": [4]}]})");
  const json document =
      simulation.Request({{"speed", {{"x", {0, 500}}, {"y", {1, 2}}}}}, {{"gain", 2}});
  EXPECT_EQ(document["parameters"]["gain"], 2);
  EXPECT_EQ(document["parameters"]["other"], 3);
  EXPECT_EQ(simulation.speed, (std::map<std::uint64_t, json>{{0, 1.0}, {500, 2.0}}));
  json fallback = 0;
  EXPECT_EQ(simulation.inputs.Lookup("wind", 0, fallback), 4);
}

TEST(HandleRunRequest, FailuresLeaveAndTheNextRequestRuns) {
  ProbeSimulation simulation;
  simulation.fail_at = 500;
  // Init ran and counted this run before the step at 500 ms threw.
  EXPECT_THROW(simulation.Request(json(), json()), std::runtime_error);
  // Series that are not numbers fail the reading of the request's inputs.
  EXPECT_THROW(simulation.Request({{"speed", {{"x", {0, 1}}, {"y", {5}}}}}, json()),
               json::type_error);
  simulation.fail_at = -1;
  // After both failures a plain request runs to its end and returns the document.
  const json document = simulation.Request(json(), json());
  EXPECT_EQ(document["results"][0]["label"], "y");
  // runs is 2, not 3: the request with the unusable series failed before reaching Init.
  EXPECT_EQ(simulation.runs, 2);
}

TEST(HandleRunRequest, RunsThroughTheController) {
  ProbeSimulation simulation;
  class Connection : public WebSocketConnection {
   public:
    // Keeps only the latest message, which each check below parses.
    void Send(const std::string& text) override { reply = text; }
    const std::string& Id() const override { return reply; }
    std::string reply;
  } connection;
  // A boolean sample fails the reading of the inputs. The controller answers with the JSON
  // library's exception text as message rather than letting it escape.
  simulation.controller->HandleMessage(
      R"({"type":"runSimulation","parameters":{"gain":2},"inputs":{"speed":{"x":[0],"y":[true]}}})",
      connection);
  EXPECT_EQ(json::parse(connection.reply)["message"],
            "[json.exception.type_error.302] type must be number, but is boolean");
  // The same controller serves the next message; a successful reply has type results and carries
  // the document under results.
  simulation.controller->HandleMessage(R"({"type":"runSimulation","parameters":{"gain":3}})",
                                       connection);
  const json reply = json::parse(connection.reply);
  EXPECT_EQ(reply["type"], "results");
  EXPECT_EQ(reply["results"]["parameters"]["gain"], 3);
}

}  // namespace
}  // namespace KestravaBase
