#pragma once
// ScriptedSimulation: a simulation whose step runs a test's function. It
// remembers the step times and counts its init and finalize calls, and checks
// that the run marks every step as running.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/simulation.h"

namespace KestravaBase {
namespace testing_runs {

class ScriptedSimulation : public Simulation {
 public:
  ScriptedSimulation(std::uint64_t total_ms, std::uint64_t step,
                     const std::string& simulation_name = "scripted") {
    total_time_ms = total_ms;
    step_ms = step;
    name = simulation_name;
  }
  void RunCyclic(std::uint64_t t_ms) override {
    steps.push_back(t_ms);
    EXPECT_TRUE(InStep());
    if (on_step) on_step(t_ms);
  }
  void Init() override {
    ++inits;
    Simulation::Init();
  }
  void Finalize() override {
    ++finalizes;
    Simulation::Finalize();
  }

  std::function<void(std::uint64_t)> on_step;
  std::vector<std::uint64_t> steps;
  int inits = 0;
  int finalizes = 0;
};

}  // namespace testing_runs
}  // namespace KestravaBase
