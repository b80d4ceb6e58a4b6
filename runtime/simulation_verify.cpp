// Verification in the run: the step verdicts after every step and the
// verification report at the end.
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/report_stream.h"
#include "runtime/simulation.h"
#include "verification/rule_result.h"

namespace KestravaBase {
namespace {

const char kStepResult[] = "Kestrava.StepResult";
const char kStep[] = "Kestrava.Step";

// The run's result after a rule ended in an error: the model's step number,
// or -1 when there is none. A failed run must never read as passed, so a
// step number that converts to 0 becomes -1 as well.
int ErrorResult(const std::map<std::string, json>& values) {
  auto step = values.find(kStep);
  if (step == values.end() || !step->second.is_number()) return -1;
  int number = -1;
  if (step->second.is_number_float()) {
    const double value = std::trunc(step->second.get<double>());
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
      number = static_cast<int>(value);
    }
  } else {
    number = step->second.get<int>();  // integers keep their low 32 bits
  }
  return number == 0 ? -1 : number;
}

}  // namespace

bool Simulation::LookupSignal(const std::string& name, double& value) const {
  const std::map<std::string, json>* maps[] = {&outputs.Values(), &inputs.Values()};
  for (const auto* values : maps) {
    auto it = values->find(name);
    if (it == values->end()) continue;
    const json& found = it->second;
    if (found.is_number()) {
      value = found.get<double>();
    } else if (found.is_boolean()) {
      value = found.get<bool>() ? 1.0 : 0.0;
    } else {
      value = std::numeric_limits<double>::quiet_NaN();
    }
    return true;
  }
  return false;
}

void Simulation::VerifyStep() {
  const std::vector<Verification::Rule*>& rules = registry.Order();
  if (rules.empty()) return;
  const bool ok = registry.EndStep(
      [this](const std::string& name, double& value) { return LookupSignal(name, value); });

  bool write_step_result = true;
  if (!step_result_owned) {
    if (outputs.Values().count(kStepResult) == 0) {
      step_result_owned = true;
    } else {
      // The model writes it; the rules only mark the steps they failed.
      write_step_result = !ok;
    }
  }
  if (write_step_result) outputs.Get(kStepResult) = ok ? 1 : 0;

  // One name buffer for all rules: its capacity is reused from step to step.
  thread_local std::string output_name;
  for (const Verification::Rule* rule : rules) {
    output_name.assign(VerifyOutputPrefix).append(rule->Name());
    outputs.Get(output_name) = rule->FailedOnce() ? 0 : 1;
  }
}

void Simulation::ReportVerification() {
  const std::vector<RuleResult> records = registry.Results(static_cast<double>(now_ms) / 1000.0);
  if (records.empty()) return;

  std::ostream& out = ReportStream();
  std::size_t passed = 0;
  bool any_error = false;
  for (const RuleResult& record : records) {
    verification[record.name] = record.ToJson();
    out << VerifyOutputPrefix << record.name << ": " << SummaryLine(record) << '\n' << std::flush;
    if (record.pass) ++passed;
    if (record.error) {
      outputs.Put(VerifyOutputPrefix + record.name, now_ms, json(0));
      any_error = true;
    }
  }
  out << "Kestrava.Verify: " << passed << " of " << records.size() << " rules passed\n"
      << std::flush;

  if (any_error) {
    outputs.Put(kStepResult, now_ms, json(0));
    if (result == 0) result = ErrorResult(outputs.Values());
  }
}

}  // namespace KestravaBase
