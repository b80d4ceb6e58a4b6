/*
 * Tests Simulation's run loop through ScriptedSimulation, whose steps, inits, finalizes and
 * on_step hook record and drive each step. The tests cover the time grid, overflow near the
 * largest time, output series, and how the run result comes from the verdict outputs. They also
 * check how step errors, offline runs and repeated runs leave the state, and in what order
 * parameter fallbacks, document values and program values win.
 */
#include "runtime/simulation.h"
#include "support/scripted_simulation.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

using testing_runs::ScriptedSimulation;

// Steps fall at 0, step, 2*step and so on while they stay within total. For 1000/300 the next step
// would be 1200 > 1000, so the grid stops at 900. A total of 0, or a step larger than total, gives
// only step 0. NowMs ends on the last step taken.
TEST(SimulationRun, StepsOverTheGrid) {
  struct Case {
    std::uint64_t total, step;
    std::vector<std::uint64_t> steps;
  };
  const Case cases[] = {
      {1000, 300, {0, 300, 600, 900}},
      {0, 10, {0}},
      {250, 1000, {0}},
      {1000, 250, {0, 250, 500, 750, 1000}},
  };
  for (const auto& c : cases) {
    ScriptedSimulation sim(c.total, c.step);
    sim.Run();
    EXPECT_EQ(sim.steps, c.steps) << c.total << "/" << c.step;
    EXPECT_EQ(sim.NowMs(), c.steps.back());
    EXPECT_EQ(sim.inits, 1);
    EXPECT_EQ(sim.finalizes, 1);
    EXPECT_FALSE(sim.InStep());
  }
}

// With a step of 2^62, a fourth step would be 2^64, which wraps to 0 in uint64. The loop must stop
// at 3*2^62 instead of wrapping and running again.
TEST(SimulationRun, NeverWrapsNearTheLargestTime) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t step = std::uint64_t{1} << 62;
  ScriptedSimulation sim(max - 1, step);
  sim.Run();
  EXPECT_EQ(sim.steps, (std::vector<std::uint64_t>{0, step, 2 * step, 3 * step}));

  // A total equal to the step runs at 0 and at max, and nothing follows.
  ScriptedSimulation exact(max, max);
  exact.Run();
  EXPECT_EQ(exact.steps, (std::vector<std::uint64_t>{0, max}));
}

TEST(SimulationRun, RecordsOutputsAfterEveryStep) {
  ScriptedSimulation sim(30, 10);
  // After each step the value of y is stored against that step's time, so the series runs 0→0,
  // 10→1, 20→2, 30→3.
  sim.on_step = [&](std::uint64_t t) { sim.outputs.Get("y") = static_cast<double>(t) / 10; };
  sim.Run();
  EXPECT_EQ(sim.outputs.SeriesMap().at("y"), (Series{{0, 0.0}, {10, 1.0}, {20, 2.0}, {30, 3.0}}));
}

// The run's result as the step verdict outputs leave it.
struct ResultCase {
  const char* what;
  std::function<void(SimulationOutputs&, std::uint64_t)> step;
  int result;
};

// A step fails when StepResult is a number equal to zero, and the first failing step fixes the
// result. Result is that step's Step output truncated toward zero, with true counting as 1. A Step
// that is missing, below 1 after truncation, or beyond int range gives -1. A run with no failure
// gives 0.
TEST(SimulationRun, TakesTheResultFromTheFirstFailingStep) {
  const ResultCase cases[] = {
      {"no verdict output", [](SimulationOutputs&, std::uint64_t) {}, 0},
      {"fails at 300 with step 7, later steps change nothing",
       [](SimulationOutputs& o, std::uint64_t t) {
         // Steps before 300 pass. At 300 the step fails with Step 7, and the later failures with
         // Step 9 do not replace it.
         o.Get("Kestrava.StepResult") = t >= 300 ? 0 : 1;
         o.Get("Kestrava.Step") = t == 300 ? 7 : 9;
       },
       7},
      {"a floating 0 counts as failed",
       [](SimulationOutputs& o, std::uint64_t) {
         o.Get("Kestrava.StepResult") = -0.0;
         o.Get("Kestrava.Step") = 3;
       },
       3},
      {"false does not count",
       [](SimulationOutputs& o, std::uint64_t) { o.Get("Kestrava.StepResult") = false; }, 0},
      {"null does not count",
       [](SimulationOutputs& o, std::uint64_t) { o.Get("Kestrava.StepResult") = nullptr; }, 0},
      {"the text 0 does not count",
       [](SimulationOutputs& o, std::uint64_t) { o.Get("Kestrava.StepResult") = "0"; }, 0},
      {"no step number gives -1",
       [](SimulationOutputs& o, std::uint64_t) { o.Get("Kestrava.StepResult") = 0; }, -1},
      {"a floating step is truncated",
       [](SimulationOutputs& o, std::uint64_t) {
         o.Get("Kestrava.StepResult") = 0;
         o.Get("Kestrava.Step") = 2.9;
       },
       2},
      {"a boolean step converts to 1",
       [](SimulationOutputs& o, std::uint64_t) {
         o.Get("Kestrava.StepResult") = 0;
         o.Get("Kestrava.Step") = true;
       },
       1},
      // A failed run must never read as passed.
      {"step 0 becomes -1",
       [](SimulationOutputs& o, std::uint64_t) {
         o.Get("Kestrava.StepResult") = 0;
         o.Get("Kestrava.Step") = 0;
       },
       -1},
      {"step 0.4 becomes -1",
       [](SimulationOutputs& o, std::uint64_t) {
         o.Get("Kestrava.StepResult") = 0;
         o.Get("Kestrava.Step") = 0.4;
       },
       -1},
      {"a step beyond int range becomes -1",
       [](SimulationOutputs& o, std::uint64_t) {
         o.Get("Kestrava.StepResult") = 0;
         o.Get("Kestrava.Step") = 1e300;
       },
       -1},
  };
  for (const auto& c : cases) {
    ScriptedSimulation sim(1000, 300);
    sim.on_step = [&](std::uint64_t t) { c.step(sim.outputs, t); };
    // Result reads 1 before any run has happened.
    EXPECT_EQ(sim.Result(), 1) << "before any run";
    // A verdict output that is not a number still decides the result, but
    // the run's document cannot be built, so the run itself ends with the
    // JSON type error after its last step.
    bool numeric = true;
    sim.on_step = [&](std::uint64_t t) {
      c.step(sim.outputs, t);
      for (const auto& value : sim.outputs.Values()) numeric = numeric && value.second.is_number();
    };
    try {
      sim.Run();
      EXPECT_TRUE(numeric) << c.what;
    } catch (const json::type_error&) {
      EXPECT_FALSE(numeric) << c.what;
      EXPECT_EQ(sim.finalizes, 1) << c.what;
    }
    EXPECT_EQ(sim.Result(), c.result) << c.what;
  }
}

// A string Step, unlike a non-number StepResult, throws before finalize is reached.
TEST(SimulationRun, AStepNumberOfAnotherKindEndsTheRun) {
  ScriptedSimulation sim(1000, 300);
  sim.on_step = [&](std::uint64_t) {
    sim.outputs.Get("Kestrava.StepResult") = 0;
    sim.outputs.Get("Kestrava.Step") = "x";
  };
  EXPECT_THROW(sim.Run(), json::type_error);
  EXPECT_EQ(sim.finalizes, 0);
}

// The step at 600 throws before its outputs are recorded, so the series holds only 0 and 300.
// NowMs stays at 600, the in-step flag is cleared, finalize is skipped and Result stays 0.
TEST(SimulationRun, AFailingStepEndsTheRunWhereItStands) {
  ScriptedSimulation sim(1000, 300);
  sim.on_step = [&](std::uint64_t t) {
    sim.outputs.Get("y") = static_cast<double>(t);
    if (t == 600) throw std::runtime_error("boom");
  };
  EXPECT_THROW(sim.Run(), std::runtime_error);
  EXPECT_EQ(sim.outputs.SeriesMap().at("y"), (Series{{0, 0.0}, {300, 300.0}}));
  EXPECT_EQ(sim.NowMs(), 600u);
  EXPECT_FALSE(sim.InStep());
  EXPECT_EQ(sim.finalizes, 0);
  EXPECT_EQ(sim.Result(), 0);
}

// An offline run still finalizes, then throws a runtime_error with this exact message.
TEST(SimulationRun, AnOfflineRunEndsWithItsErrorAfterFinalizing) {
  ScriptedSimulation sim(100, 10);
  sim.run_offline = true;
  try {
    sim.Run();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "Kestrava workspace: the simulation ran offline, so nothing was fetched or submitted; "
        "the run counts as failed.");
  }
  EXPECT_EQ(sim.finalizes, 1);
}

// Each Run clears step_inputs, verification and the previous result. inputs.total_ms keeps the
// configured 100.
TEST(SimulationRun, ASecondRunStartsAfresh) {
  ScriptedSimulation sim(100, 10);
  sim.on_step = [&](std::uint64_t) { sim.outputs.Get("Kestrava.StepResult") = 0; };
  sim.Run();
  EXPECT_EQ(sim.Result(), -1);
  sim.on_step = [&](std::uint64_t) { sim.outputs.Get("Kestrava.StepResult") = 1; };
  // These stale values are added between runs only to check that the second Run clears them.
  sim.inputs.step_inputs.push_back(StepInputs{0, 10, {}});
  sim.verification["old"] = true;
  sim.Run();
  EXPECT_EQ(sim.Result(), 0);
  EXPECT_TRUE(sim.inputs.step_inputs.empty());
  EXPECT_EQ(sim.verification, json::object());
  EXPECT_EQ(sim.inputs.total_ms, 100u);
}

// Parameter stores a missing fallback and marks it as defaulted. SetParameter replaces only a
// value that is missing or still defaulted, and clears its mark. A value set from the document is
// kept over a later program value.
TEST(SimulationParameters, FallbackThenDocumentThenProgram) {
  Simulation sim;
  EXPECT_TRUE(sim.parameters.is_null());

  // A fallback is stored and marked; a document value then replaces it.
  EXPECT_EQ(sim.Parameter("gain", 2.0), 2.0);
  EXPECT_EQ(sim.defaulted_parameters.count("gain"), 1u);
  EXPECT_EQ(sim.Parameter("gain", 5.0), 2.0) << "an existing value is returned unchanged";
  sim.SetParameter("gain", 3.0);
  EXPECT_EQ(sim.parameters["gain"], 3.0);
  EXPECT_EQ(sim.defaulted_parameters.count("gain"), 0u);

  // A value no fallback gave stays.
  sim.SetParameter("gain", 4.0);
  EXPECT_EQ(sim.parameters["gain"], 3.0);

  // A missing name is simply set.
  sim.SetParameter("mode", "fast");
  EXPECT_EQ(sim.parameters["mode"], "fast");

  // Parameters of another kind are the JSON library's type error.
  Simulation odd;
  odd.parameters = json::array();
  // SetParameter on parameters that are an array, not an object, throws the JSON library's
  // type_error.
  EXPECT_THROW(odd.SetParameter("x", 1), json::type_error);
}

}  // namespace
}  // namespace KestravaBase
