// Verification in the run: the step verdicts after every step and the
// verification report at the end.
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/report_stream.h"
#include "runtime/run_outputs.h"
#include "runtime/simulation.h"
#include "runtime/step_number.h"
#include "verification/rule_result.h"

namespace KestravaBase {
namespace {

// The run's result after a rule ended in an error: the model's step number
// when it is a number, else -1.
int ErrorResult(const std::map<std::string, json>& values) {
  auto step = values.find(kStep);
  if (step == values.end() || !step->second.is_number()) return -1;
  return FailedStepNumber(step->second);
}

// value := 1 for a pass, 0 for a failure, as an integer; in place when it
// already holds one.
void AssignVerdict(json& value, bool pass) {
  const json::number_integer_t verdict = pass ? 1 : 0;
  if (value.type() == json::value_t::number_integer) {
    value.get_ref<json::number_integer_t&>() = verdict;
  } else {
    value = verdict;
  }
}

}  // namespace

bool Simulation::LookupSignal(const std::string& name, double& value) const {
  // The rules keep their signal names for the whole run, so the outputs' name
  // slots find them without a search from the second step on.
  const json* found = outputs.Find(name.c_str());
  if (found == nullptr) {
    const auto& values = inputs.Values();
    const auto it = values.find(name);
    if (it == values.end()) return false;
    found = &it->second;
  }
  if (found->is_number_float()) {
    value = found->get_ref<const json::number_float_t&>();
  } else if (found->is_number()) {
    value = found->get<double>();
  } else if (found->is_boolean()) {
    value = found->get<bool>() ? 1.0 : 0.0;
  } else {
    value = std::numeric_limits<double>::quiet_NaN();
  }
  return true;
}

void Simulation::VerifyStep() {
  const std::vector<Verification::Rule*>& rules = registry.Order();
  if (rules.empty()) return;
  const bool ok = registry.EndStep(
      [this](const std::string& name, double& value) { return LookupSignal(name, value); });

  bool write_step_result = true;
  if (!step_result_owned) {
    if (outputs.Find(kStepResult) == nullptr) {
      step_result_owned = true;
    } else {
      // The model writes it; the rules only mark the steps they failed.
      write_step_result = !ok;
    }
  }
  if (write_step_result) AssignVerdict(outputs.Slot(kStepResult), ok);

  // The verdict outputs are found by name once and then written through
  // their slots, until a value is removed from the outputs or a rule joins.
  if (verdict_slots_.generation != outputs.Generation() || verdict_slots_.values.size() != rules.size()) {
    verdict_slots_.values.clear();
    for (const Verification::Rule* rule : rules) {
      verdict_slots_.values.push_back(&outputs.Get(VerifyOutputPrefix + rule->Name()));
    }
    verdict_slots_.generation = outputs.Generation();
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    AssignVerdict(*verdict_slots_.values[i], !rules[i]->FailedOnce());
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
