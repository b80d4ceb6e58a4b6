#include <cstdint>

#include "model/local_time.h"
#include "runtime/results_writer.h"
#include "runtime/simulation.h"
#include "workspace/utils/fingerprint.h"

namespace KestravaBase {
namespace {

// The running program's fingerprint, computed once per process.
std::uint64_t OwnFingerprint() {
  static const std::uint64_t fingerprint = BinaryFingerprint();
  return fingerprint;
}

}  // namespace

void Simulation::WriteRunParameters() {
  if (parameters.is_null()) parameters = json::object();
  parameters["Kestrava.SimulationTime"] = static_cast<double>(total_time_ms) / 1000.0;
  parameters["Kestrava.SimulationStepSize"] = static_cast<double>(step_ms) / 1000.0;
  parameters["Kestrava.BinaryFingerprint"] = fingerprint != 0 ? fingerprint : OwnFingerprint();
}

std::string Simulation::ResultsText(int indent) { return ResultsWriter(indent).Write(*this); }

json Simulation::ResultsDocument() {
  json document = json::object();

  // The run's own entries go into the parameters first, so the document's
  // copy holds them; they stay there afterwards.
  WriteRunParameters();

  document["inputs"] = inputs.ToJson();
  document["results"] = outputs.ToJson();
  document["parameters"] = parameters;

  if (!verification.empty()) document["verification"] = verification;
  if (!requirements.Current().empty()) document["requirements"] = requirements.ToJson();

  document["executionTime"] = LocalTimeText();
  return document;
}

}  // namespace KestravaBase
