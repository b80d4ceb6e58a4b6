// Verification inside a run: the signal lookup, the verdict outputs after
// every step and the report at the end.
#include <sstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "runtime/simulation.h"
#include "support/probe_rules.h"
#include "support/scripted_simulation.h"

namespace KestravaBase {
namespace {

using testing_rules::DeclareProbe;

using testing_runs::ScriptedSimulation;

// The recorded series of one output as {t: value}.
json Recorded(const Simulation& simulation, const std::string& name) {
  json out = json::object();
  auto it = simulation.outputs.SeriesMap().find(name);
  if (it == simulation.outputs.SeriesMap().end()) return out;
  for (const auto& sample : it->second.ToMap()) out[std::to_string(sample.first)] = sample.second;
  return out;
}

// Runs the simulation and returns what it printed on standard output,
// without the lines with which every run ends (the Workspace link, the
// fingerprint lines and the execution's id).
std::string RunCapturing(Simulation& simulation) {
  ::testing::internal::CaptureStdout();
  try {
    simulation.Run();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  std::istringstream printed(::testing::internal::GetCapturedStdout());
  std::string report, line;
  while (std::getline(printed, line)) {
    bool ending = false;
    for (const char* start :
         {"UI: ", "Kestrava.Simulation: ", "Kestrava.BinaryFingerprint: ", "Execution: "}) {
      ending = ending || line.rfind(start, 0) == 0;
    }
    if (!ending) report += line + "\n";
  }
  return report;
}

TEST(LookupSignalTest, OutputsFirstThenInputsAsNumbers) {
  Simulation simulation;
  simulation.outputs.Get("both") = 1;
  simulation.inputs.Get("both") = 2;
  simulation.inputs.Get("input") = 2.5;
  const struct {
    json value;
    double expected;  // NaN: NaN
  } cases[] = {
      {json(7), 7},
      {json(std::uint64_t{18446744073709551615u}), 18446744073709551615.0},
      {json(-0.5), -0.5},
      {json(true), 1},
      {json(false), 0},
      {json("text"), std::nan("")},
      {json(nullptr), std::nan("")},
      {json::array({1}), std::nan("")},
      {json::object({{"a", 1}}), std::nan("")},
  };
  for (const auto& c : cases) {
    simulation.outputs.Get("value") = c.value;
    double value = 123;
    EXPECT_TRUE(simulation.LookupSignal("value", value)) << c.value.dump();
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(value)) << c.value.dump();
    } else {
      EXPECT_EQ(value, c.expected) << c.value.dump();
    }
  }
  double value = 0;
  EXPECT_TRUE(simulation.LookupSignal("both", value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(simulation.LookupSignal("input", value));
  EXPECT_EQ(value, 2.5);
  value = 42;
  EXPECT_FALSE(simulation.LookupSignal("nowhere", value));
  EXPECT_EQ(value, 42) << "a signal not found leaves the value alone";
}

TEST(VerifyStepTest, WithoutRulesNothingIsWrittenOrPrinted) {
  ScriptedSimulation simulation(200, 100);
  simulation.on_step = [&](std::uint64_t) { simulation.outputs.Get("x") = 1; };
  EXPECT_EQ(RunCapturing(simulation), "");
  EXPECT_EQ(simulation.outputs.Values().size(), 1u);
  EXPECT_EQ(simulation.verification, json::object());
  EXPECT_EQ(simulation.result, 0);
}

TEST(VerifyStepTest, SignalRulesSampleOutputsAndInputsOfTheStep) {
  ScriptedSimulation simulation(200, 100);
  auto& from_output = DeclareProbe(simulation.registry, "o", "level", "");
  auto& from_input = DeclareProbe(simulation.registry, "i", "setpoint", "");
  simulation.inputs.Get("setpoint") = 4;
  simulation.on_step = [&](std::uint64_t t) {
    simulation.outputs.Get("level") = static_cast<double>(t) / 10;
  };
  RunCapturing(simulation);
  ASSERT_EQ(from_output.samples.size(), 3u);
  EXPECT_EQ(from_output.samples[2].value, 20);
  EXPECT_EQ(from_output.samples[2].now_s, 0.2);
  ASSERT_EQ(from_input.samples.size(), 3u);
  EXPECT_EQ(from_input.samples[0].value, 4);
}

TEST(ReportVerificationTest, LinesJsonAndSummary) {
  ScriptedSimulation simulation(300, 100);
  Verification::Rule* held = simulation.registry.Always("held", 0);
  Verification::Rule* broken = simulation.registry.Always("broken", 0);
  DeclareProbe(simulation.registry, "lost", "nowhere", "");
  simulation.on_step = [&](std::uint64_t t) {
    held->UpdateAlways(true, 0.25);
    broken->UpdateAlways(t != 100, -1);
  };
  const std::string printed = RunCapturing(simulation);
  EXPECT_EQ(printed,
            "Kestrava.Verify.held: PASS held at 4 checked step(s); lowest margin 0.25 at t=0 s\n"
            "Kestrava.Verify.broken: FAIL violated 1 time(s), 0.1 s in total, first "
            "t=0.1 s\u20130.2 s; worst margin -1 at t=0 s\n"
            "Kestrava.Verify.lost: ERROR signal 'nowhere' was never recorded\n"
            "Kestrava.Verify: 1 of 3 rules passed\n");
  EXPECT_EQ(simulation.verification["held"]["status"], "pass");
  EXPECT_EQ(simulation.verification["broken"]["status"], "fail");
  EXPECT_EQ(simulation.verification["broken"]["violations"], json::parse("[[0.1, 0.2]]"));
  EXPECT_EQ(simulation.verification["lost"]["status"], "error");
  EXPECT_EQ(simulation.verification.size(), 3u);

  // The error marks the rule and the last step failed at the last step's time,
  // replacing the sample the loop recorded there.
  EXPECT_EQ(Recorded(simulation, "Kestrava.Verify.lost"), json::parse(R"({"0": 1, "300": 0})"));
  EXPECT_EQ(simulation.outputs.Values().at("Kestrava.StepResult"), 0);
  EXPECT_EQ(Recorded(simulation, "Kestrava.StepResult"),
            json::parse(R"({"0": 1, "100": 0, "200": 1, "300": 0})"));
  EXPECT_EQ(simulation.result, -1) << "the failed step at 100 ms has no Kestrava.Step";
}

TEST(ReportVerificationTest, RuleErrorSetsTheResultFromTheStepNumber) {
  const struct {
    const char* label;
    json step;  // null: the model writes no step number
    int result;
  } cases[] = {
      {"integer", json(7), 7},
      {"floating, truncated", json(2.9), 2},
      {"negative floating", json(-3.7), -3},
      {"zero would read as passed", json(0), -1},
      {"floating zero", json(0.4), -1},
      {"absent", json(nullptr), -1},
      {"not a number", json("x"), -1},
      {"boolean is not a number", json(true), -1},
      {"low 32 bits", json(std::int64_t{0x100000005}), 5},
  };
  for (const auto& c : cases) {
    ScriptedSimulation simulation(100, 100);
    DeclareProbe(simulation.registry, "lost", "nowhere", "");
    simulation.on_step = [&](std::uint64_t) {
      if (!c.step.is_null()) simulation.outputs.Get("Kestrava.Step") = c.step;
    };
    // A step number that is not a number also makes the run's document
    // impossible to build: the run ends with the JSON type error after its
    // report, with the result already set.
    if (c.step.is_null() || c.step.is_number()) {
      RunCapturing(simulation);
    } else {
      EXPECT_THROW(RunCapturing(simulation), json::type_error) << c.label;
    }
    EXPECT_EQ(simulation.result, c.result) << c.label;
  }
}

TEST(ReportVerificationTest, RuleErrorKeepsAResultSetEarlier) {
  ScriptedSimulation simulation(200, 100);
  Verification::Rule* rule = simulation.registry.Always("a", 0);
  DeclareProbe(simulation.registry, "lost", "nowhere", "");
  simulation.on_step = [&](std::uint64_t t) {
    simulation.outputs.Get("Kestrava.Step") = static_cast<int>(t / 100) + 1;
    rule->UpdateAlways(t != 100, 0);
  };
  RunCapturing(simulation);
  EXPECT_EQ(simulation.result, 2);
}

TEST(ReportVerificationTest, FailedRulesAloneChangeNeitherOutputsNorResultAtTheEnd) {
  ScriptedSimulation simulation(100, 100);
  Verification::Rule* rule = simulation.registry.Always("a", 0);
  simulation.on_step = [&](std::uint64_t t) {
    if (t == 0) rule->UpdateAlways(false, 0);  // fails step 0 only, closed at 100
  };
  RunCapturing(simulation);
  EXPECT_EQ(simulation.result, -1);
  EXPECT_EQ(Recorded(simulation, "Kestrava.StepResult"), json::parse(R"({"0": 0, "100": 1})"));
}

// A verdict that repeats is recorded by moving its series' latest time, and
// the run may put that off; whoever reads the series, during the run or
// after it, sees every step recorded so far.
TEST(VerdictSeriesTest, ReadsDuringAndAfterTheRunSeeEveryStepRecorded) {
  // The series after the steps before t, for a rule that fails at 300.
  const std::map<std::uint64_t, json> so_far = {
      {0, json::object()},
      {100, json::parse(R"({"0": 1})")},
      {200, json::parse(R"({"0": 1, "100": 1})")},
      {300, json::parse(R"({"0": 1, "200": 1})")},
      {400, json::parse(R"({"0": 1, "200": 1, "300": 0})")},
      {500, json::parse(R"({"0": 1, "200": 1, "300": 0, "400": 0})")},
      {600, json::parse(R"({"0": 1, "200": 1, "300": 0, "500": 0})")},
  };
  const json at_end = json::parse(R"({"0": 1, "200": 1, "300": 0, "600": 0})");
  const struct {
    const char* label;
    std::vector<std::uint64_t> reads;  // the steps at which the model reads
  } cases[] = {
      {"no read", {}},
      {"one read in a steady stretch", {500}},
      {"reads at the change and after", {300, 400, 600}},
      {"a read every step", {0, 100, 200, 300, 400, 500, 600}},
  };
  for (const auto& c : cases) {
    ScriptedSimulation simulation(600, 100);
    Verification::Rule* rule = simulation.registry.Always("a", 0);
    simulation.on_step = [&](std::uint64_t t) {
      rule->UpdateAlways(t != 300, 0);
      // The model's own write to a verdict output never reaches its series.
      simulation.outputs.Get("Kestrava.Verify.a") = 5;
      if (std::find(c.reads.begin(), c.reads.end(), t) != c.reads.end()) {
        EXPECT_EQ(Recorded(simulation, "Kestrava.Verify.a"), so_far.at(t)) << c.label << " " << t;
      }
    };
    RunCapturing(simulation);
    EXPECT_EQ(Recorded(simulation, "Kestrava.Verify.a"), at_end) << c.label;
    EXPECT_EQ(simulation.outputs.Values().at("Kestrava.Verify.a"), 0) << c.label;
  }
}

// The model may write a verdict output in its step: the rules of that step
// read what it wrote, and the verdict takes its place again after the step,
// whichever way the model wrote it.
TEST(VerdictSeriesTest, AModelsWriteToAVerdictLastsUntilTheStepsVerdict) {
  const struct {
    const char* label;
    std::function<void(SimulationOutputs&)> write;
  } cases[] = {
      {"by name, as the C functions do",
       [](SimulationOutputs& outputs) { outputs.SetNumber("Kestrava.Verify.a", 5); }},
      {"through Get", [](SimulationOutputs& outputs) { outputs.Get("Kestrava.Verify.a") = 5; }},
      {"through the values",
       [](SimulationOutputs& outputs) { outputs.Values()["Kestrava.Verify.a"] = 5; }},
      {"through Put", [](SimulationOutputs& outputs) { outputs.Put("Kestrava.Verify.a", 1, 5); }},
  };
  for (const auto& c : cases) {
    ScriptedSimulation simulation(400, 100);
    Verification::Rule* rule = simulation.registry.Always("a", 0);
    auto& watch = DeclareProbe(simulation.registry, "watch", "Kestrava.Verify.a", "");
    simulation.on_step = [&](std::uint64_t t) {
      rule->UpdateAlways(true, 0);
      if (t == 200) c.write(simulation.outputs);
    };
    RunCapturing(simulation);
    ASSERT_EQ(watch.samples.size(), 5u) << c.label;
    EXPECT_FALSE(watch.samples[0].found) << c.label << ": the verdict is written after the rules";
    const double seen[] = {1, 5, 1, 1};
    for (std::size_t i = 1; i < 5; ++i) {
      EXPECT_EQ(watch.samples[i].value, seen[i - 1]) << c.label << " at step " << i;
    }
    EXPECT_EQ(simulation.outputs.Values().at("Kestrava.Verify.a"), 1) << c.label;
  }
}

// A second run records into the series the first left, which reach past its
// first steps: a verdict repeated there is recorded as the thinning rule has
// it, not by moving the latest time.
TEST(VerdictSeriesTest, ASecondRunRecordsIntoTheSeriesTheFirstLeft) {
  ScriptedSimulation simulation(600, 100);
  Verification::Rule* rule = simulation.registry.Always("a", 0);
  std::uint64_t fail_at = 300;
  simulation.on_step = [&](std::uint64_t t) { rule->UpdateAlways(t != fail_at, 0); };
  RunCapturing(simulation);
  EXPECT_EQ(Recorded(simulation, "Kestrava.Verify.a"),
            json::parse(R"({"0": 1, "200": 1, "300": 0, "600": 0})"));
  fail_at = 100;
  RunCapturing(simulation);
  EXPECT_EQ(Recorded(simulation, "Kestrava.Verify.a"),
            json::parse(R"({"0": 1, "100": 0, "200": 0, "600": 0})"));
}

TEST(StepResultOwnershipTest, RuntimeWrittenVerdictDoesNotSurviveIntoTheNextRun) {
  ScriptedSimulation simulation(200, 100);
  Verification::Rule* rule = simulation.registry.Always("a", 0);
  bool fail_last = true;
  simulation.on_step = [&](std::uint64_t t) { rule->UpdateAlways(!(fail_last && t == 200), 0); };
  RunCapturing(simulation);
  EXPECT_EQ(simulation.result, -1);
  EXPECT_EQ(simulation.outputs.Values().at("Kestrava.StepResult"), 0);

  fail_last = false;
  RunCapturing(simulation);
  EXPECT_EQ(simulation.result, 0) << "a passing run after a failed one passes";
  EXPECT_TRUE(simulation.WritesStepResult());
  EXPECT_EQ(simulation.outputs.Values().at("Kestrava.StepResult"), 1);
}

TEST(StepResultOwnershipTest, ModelWrittenVerdictKeepsWorkingAcrossRuns) {
  ScriptedSimulation simulation(200, 100);
  Verification::Rule* rule = simulation.registry.Always("a", 0);
  std::uint64_t fail_at = 100;
  simulation.on_step = [&](std::uint64_t t) {
    simulation.outputs.Get("Kestrava.StepResult") = 1;
    rule->UpdateAlways(t != fail_at, 0);
  };
  RunCapturing(simulation);
  EXPECT_FALSE(simulation.WritesStepResult());
  EXPECT_EQ(Recorded(simulation, "Kestrava.StepResult"),
            json::parse(R"({"0": 1, "100": 0, "200": 1})"));

  fail_at = 200;  // the model's value left at 0 by this run's last step
  simulation.outputs.Clear();
  RunCapturing(simulation);
  EXPECT_EQ(simulation.outputs.Values().at("Kestrava.StepResult"), 0);
  fail_at = 999;
  simulation.outputs.Clear();
  RunCapturing(simulation);
  EXPECT_FALSE(simulation.WritesStepResult());
  EXPECT_EQ(simulation.result, 0);
  EXPECT_EQ(Recorded(simulation, "Kestrava.StepResult"), json::parse(R"({"0": 1, "200": 1})"));
}

}  // namespace
}  // namespace KestravaBase
