#pragma once
// Requirements declared by a simulation.
// (Shell: declarations and the requirements file arrive with their own work.)

namespace KestravaBase {

class Requirements {
 public:
  // Drops the previous run's declarations.
  void BeginRun() {}
};

}  // namespace KestravaBase
