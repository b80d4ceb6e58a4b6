#include "runtime/simulation.h"
#include "runtime/run_outputs.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "model/json_equal.h"
#include "model/step_inputs_cache.h"
#include "runtime/step_number.h"

namespace KestravaBase {
namespace {

const char kOfflineError[] =
    "Kestrava workspace: the simulation ran offline, so nothing was fetched or submitted; "
    "the run counts as failed.";

const json& Zero() {
  static const json zero(0);
  return zero;
}

}  // namespace

int FailedStepNumber(const json& step) {
  int number = -1;
  if (step.is_number_float()) {
    const double value = std::trunc(step.get<double>());
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
      number = static_cast<int>(value);
    }
  } else {
    number = step.get<int>();
  }
  return number == 0 ? -1 : number;
}

Simulation::Simulation() = default;
Simulation::~Simulation() = default;

json& Simulation::Parameter(const std::string& name, const json& fallback) {
  if (parameters.is_object()) {
    auto it = parameters.find(name);
    if (it != parameters.end()) return *it;
  }
  if (parameters.is_null()) parameters = json::object();
  json& stored = parameters[name];
  stored = fallback;
  defaulted_parameters.insert(name);
  return stored;
}

void Simulation::SetParameter(const std::string& name, const json& value) {
  if (parameters.is_object() && parameters.contains(name)) {
    if (defaulted_parameters.erase(name) == 0) return;
  }
  parameters[name] = value;
}

void Simulation::Run() {
  inputs.ClearStepInputs();
  ClearStepInputsCache();

  result = 0;
  inputs.total_ms = total_time_ms;

  const std::uint64_t end_ms =
      step_ms == 0 ? total_time_ms : total_time_ms - total_time_ms % step_ms;
  registry.BeginRun(static_cast<double>(end_ms) / 1000.0);

  // Each run decides anew who writes the step verdict: a value the runtime
  // wrote last run would otherwise pass for the model's own and carry the
  // last run's verdict into this one.
  if (step_result_owned) outputs.EraseValue(StepResultName());
  step_result_owned = false;
  requirements.BeginRun();
  verification = json::object();

  if (!registry.Order().empty() && parameters.is_object()) {
    for (const Verification::Rule* rule : registry.Order()) {
      parameters.erase(VerifyOutputPrefix + rule->Name());
    }
  }

  PrepareRun();

  // A run's series are complete when it ends, however it ends: readers
  // after it, on any thread, only read.
  try {
    RunSteps();
  } catch (...) {
    outputs.CompleteRecording();
    throw;
  }
  outputs.CompleteRecording();

  FinalizeRun();

  if (run_offline) throw std::runtime_error(kOfflineError);
}

void Simulation::RunSteps() {
  std::uint64_t t = 0;
  for (;;) {
    now_ms = t;
    inputs.RunCyclic(t);
    registry.BeginStep(static_cast<double>(t) / 1000.0);

    in_step = true;
    try {
      RunCyclic(t);
    } catch (...) {
      in_step = false;
      throw;
    }
    in_step = false;

    VerifyStep();

    if (result == 0) {
      const json* step_result = outputs.FindWatched(StepResultName(), step_result_watch_);
      if (step_result != nullptr && JsonEqual(*step_result, Zero())) {
        const json* step = outputs.Find(kStep);
        result = step == nullptr ? -1 : FailedStepNumber(*step);
      }
    }

    outputs.SimulationOutputs::RunCyclic(t);

    // The grid ends at the largest multiple of the step that does not exceed
    // the total time; testing the distance left keeps t from wrapping.
    if (step_ms == 0 || total_time_ms - t < step_ms) break;
    t += step_ms;
  }
}

}  // namespace KestravaBase
