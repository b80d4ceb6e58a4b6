// Verification in the run: the step verdicts after every step and the
// verification report at the end.
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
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

// A signal's value as the rules read it: a boolean as 1 or 0, a number as
// itself, anything else NaN.
double SignalValue(const json& found) {
  if (found.is_number_float()) return found.get_ref<const json::number_float_t&>();
  if (found.is_number()) return found.get<double>();
  if (found.is_boolean()) return found.get<bool>() ? 1.0 : 0.0;
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

const json* Simulation::FindSignal(const std::string& name) const {
  const json* found = outputs.Find(name.c_str());
  if (found != nullptr) return found;
  const auto& values = inputs.Values();
  const auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

bool Simulation::LookupSignal(const std::string& name, double& value) const {
  const json* found = FindSignal(name);
  if (found == nullptr) return false;
  value = SignalValue(*found);
  return true;
}

void Simulation::ReadSignals() {
  SignalSlots& slots = signal_slots_;
  const std::vector<std::string>& names = registry.SignalNames();
  if (slots.version != registry.SignalsVersion() || slots.generation != outputs.Generation() ||
      slots.outputs != std::as_const(outputs).Values().size() ||
      slots.inputs != inputs.Values().size()) {
    slots.values.clear();
    for (const std::string& name : names) slots.values.push_back(FindSignal(name));
    slots.samples.resize(names.size());
    slots.version = registry.SignalsVersion();
    slots.generation = outputs.Generation();
    slots.outputs = std::as_const(outputs).Values().size();
    slots.inputs = inputs.Values().size();
  }
  for (std::size_t i = 0; i < slots.values.size(); ++i) {
    const json* found = slots.values[i];
    Verification::SignalSample& sample = slots.samples[i];
    sample.found = found != nullptr;
    sample.value =
        found != nullptr ? SignalValue(*found) : std::numeric_limits<double>::quiet_NaN();
  }
}

void Simulation::VerifyStep() {
  const std::vector<Verification::Rule*>& rules = registry.Order();
  if (rules.empty()) return;
  ReadSignals();
  const bool ok = registry.EndStep(signal_slots_.samples.data());

  bool write_step_result = true;
  if (!step_result_owned) {
    if (outputs.Find(kStepResult) == nullptr) {
      step_result_owned = true;
    } else {
      // The model writes it; the rules only mark the steps they failed.
      write_step_result = !ok;
    }
  }
  if (write_step_result) IoBuffer::AssignInteger(outputs.Slot(kStepResult), ok ? 1 : 0);

  // The verdict outputs are found by name once and then held by the outputs,
  // until a value is removed from the outputs or a rule joins: the outputs
  // record only the verdicts that changed.
  if (!outputs.Holding(rules.size())) {
    std::vector<json*> values;
    for (const Verification::Rule* rule : rules) {
      values.push_back(&outputs.Get(VerifyOutputPrefix + rule->Name()));
    }
    outputs.Hold(values);
  }
  Verification::Rule* const* order = rules.data();
  outputs.SetHeld([order](std::size_t i) { return !order[i]->FailedOnce(); },
                  registry.VerdictsVersion());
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
