#pragma once
// The outputs the runtime itself reads or writes besides the model's: the step
// verdict, the model's own step number, and (under VerifyOutputPrefix) one
// verdict per rule.
#include <string>

#include "verification/rule_result.h"

namespace KestravaBase {

// 0 for a failing step, 1 for a passing one; written by the rules when any are
// declared, else possibly by the model.
inline constexpr char kStepResult[] = "Kestrava.StepResult";
// The model's step number, the run's result when a step fails.
inline constexpr char kStep[] = "Kestrava.Step";

// The step verdict's name as a string, for the erasure at a run's start.
// The per-step reads and writes pass the literals themselves, whose fixed
// addresses the outputs' name slots remember.
inline const std::string& StepResultName() {
  static const std::string name(kStepResult);
  return name;
}

}  // namespace KestravaBase
