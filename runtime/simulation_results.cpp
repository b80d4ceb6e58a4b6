#include <cstdint>
#include <ctime>

#include "runtime/simulation.h"
#include "workspace/fingerprint.h"

namespace KestravaBase {
namespace {

// The running program's fingerprint, computed once per process.
std::uint64_t OwnFingerprint() {
  static const std::uint64_t fingerprint = BinaryFingerprint();
  return fingerprint;
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace

json Simulation::ResultsDocument() {
  json document = json::object();

  // The run's own entries go into the parameters first, so the document's
  // copy holds them; they stay there afterwards.
  if (parameters.is_null()) parameters = json::object();
  parameters["Kestrava.SimulationTime"] = static_cast<double>(total_time_ms) / 1000.0;
  parameters["Kestrava.SimulationStepSize"] = static_cast<double>(step_ms) / 1000.0;
  parameters["Kestrava.BinaryFingerprint"] = fingerprint != 0 ? fingerprint : OwnFingerprint();

  document["inputs"] = inputs.ToJson();
  document["results"] = outputs.ToJson();
  document["parameters"] = parameters;

  if (!verification.empty()) document["verification"] = verification;
  if (!requirements.Current().empty()) document["requirements"] = requirements.ToJson();

  document["executionTime"] = LocalTimeNow();
  return document;
}

}  // namespace KestravaBase
