#pragma once
// Simulation: one simulation — its timing, inputs, outputs, parameters, rule
// registry and requirements — and the run that steps the model over the time
// grid 0, step, 2·step, ... up to the total time.
//
// The model's own behaviour comes from the hooks of Model (Init, RunCyclic,
// Finalize), which the C interface overrides to call the user's callbacks.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/simulation_inputs.h"
#include "model/simulation_outputs.h"
#include "verification/requirements.h"
#include "verification/verification.h"

namespace KestravaBase {

class Simulation : public Model {
 public:
  Simulation();
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // One whole run. Failures leave as exceptions; the state is then left as
  // the failing step left it and nothing is written or submitted.
  void Run();

  // The parameter `name`; when it is missing it is created from `fallback`
  // and remembered as defaulted.
  json& Parameter(const std::string& name, const json& fallback);
  // Sets `name` from an inputs document: only a missing or defaulted
  // parameter takes the new value; one given a value otherwise stays.
  void SetParameter(const std::string& name, const json& value);

  std::uint64_t TotalTime() const { return total_time_ms; }
  int Result() const { return result; }

  // Phases of a run.
  // Checks the options and login, applies the run's inputs, then calls Init.
  void PrepareRun();
  // Every step of the grid: inputs, the model's step, the rules, the
  // recording.
  void RunSteps();
  // Feeds the rule registry after a step and writes the verdict outputs.
  void VerifyStep();
  // The signal lookup of the rules: the current value of an output, else of
  // an input, as a number (a boolean as 1 or 0, anything else NaN).
  bool LookupSignal(const std::string& name, double& value) const;
  // Calls Finalize, reports, then writes or submits the results.
  void FinalizeRun();
  // The end-of-run reports: every rule's record and line and the summary;
  // the requirements line. The requirements file is written once the run's
  // ending is known (WriteRequirementsFile), so that a run whose ending
  // failed is never recorded as passed.
  void ReportVerification();
  void ReportRequirements();
  // Merges this run's requirements into the requirements file; "passed" is
  // true only when `ended_well` and the run's result is 0 and it did not run
  // offline. Nothing without requirements.
  void WriteRequirementsFile(bool ended_well);

  // Whether this run uses the Workspace: false offline; otherwise true, or
  // an error when there is no login or the API does not answer.
  bool UseWorkspace();
  // An error unless there is an access token the login server's keys verify.
  void RequireLogin();
  // Applies the simulation's pending inputs from the Workspace, if any.
  void FetchInputs();
  // Asks the Workspace to delete this simulation's records, when it is used.
  void ResetData();
  // Applies an inputs document's series and parameters.
  void ApplyInputs(const json& document);
  // The results document of the last run, as a JSON tree.
  json ResultsDocument();
  // The same document as text, written without a tree (ResultsWriter):
  // compact for indent -1, else indented by `indent` spaces per level.
  std::string ResultsText(int indent = -1);
  // Sets the three run parameters every results document carries.
  void WriteRunParameters();

  // What the C interface does to a simulation besides its timing, inputs,
  // outputs and parameters.
  // The rule registry, where rules are declared and looked up.
  Verification& Rules() { return registry; }
  // Declares requirement `id`, stamped with the current step time when it is
  // declared from inside a step.
  void DeclareRequirement(const std::string& id);
  // Drops the step inputs added so far in this run.
  void ClearStepInputs() { inputs.ClearStepInputs(); }

  // The time of the step being run, and whether the step callback is running.
  std::uint64_t NowMs() const { return now_ms; }
  bool InStep() const { return in_step; }
  // Whether this run's "Kestrava.StepResult" is written by the runtime's
  // rules rather than by the model.
  bool WritesStepResult() const { return step_result_owned; }

  std::uint64_t step_ms = 0;
  std::uint64_t total_time_ms = 0;
  SimulationInputs inputs;
  SimulationOutputs outputs;
  json parameters;
  json verification = json::object();
  std::set<std::string> defaulted_parameters;
  int result = 1;
  bool run_offline = false;
  bool submit_strict = true;
  // 0 means: the fingerprint of the running executable.
  std::uint64_t fingerprint = 0;
  std::string name = "N12KestravaBase10SimulationE";
  Verification registry;
  Requirements requirements;

 private:
  // The three endings of a run: the --results file, the submission, or
  // (offline) only the fingerprint lines.
  void DeliverResults();
  void WriteLocalResults();
  void SubmitResults();
  // The fingerprint the last written document carries.
  const json* RecordedFingerprint() const;

  // Where each of the registry's signal names (Verification::SignalNames)
  // was found: its current value among the outputs, else among the inputs,
  // else nullptr. Valid while the registry's signal version, the outputs'
  // generation and the numbers of outputs and inputs are unchanged (inputs'
  // values are added, never removed).
  struct SignalSlots {
    std::uint64_t version = ~std::uint64_t{0};
    std::uint64_t generation = ~std::uint64_t{0};
    std::size_t outputs = 0;
    std::size_t inputs = 0;
    std::vector<const json*> values;
    std::vector<Verification::SignalSample> samples;
  };
  // The current value a rule's signal reads: the output of that name, else
  // the input; nullptr when neither has one.
  const json* FindSignal(const std::string& name) const;
  // Reads every signal the rules sample, once each, into signal_slots_.samples.
  void ReadSignals();
  SignalSlots signal_slots_;
  // Where "Kestrava.StepResult" is among the outputs, or that it is not.
  SimulationOutputs::Watch step_result_watch_;

 protected:
  // Run state, written only by the run itself.
  std::uint64_t now_ms = 0;
  bool in_step = false;
  // Whether the runtime (rather than the model) writes "Kestrava.StepResult".
  bool step_result_owned = false;
};

}  // namespace KestravaBase
