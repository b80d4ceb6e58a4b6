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

// The same names as strings, for the lookups made every step: a name built
// from the literal at each lookup would cost an allocation per step.
inline const std::string& StepResultName() {
  static const std::string name(kStepResult);
  return name;
}
inline const std::string& StepName() {
  static const std::string name(kStep);
  return name;
}

}  // namespace KestravaBase
