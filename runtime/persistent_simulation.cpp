/*
 * Runs the simulation once, then lets a SimulationController serve further runs, each reaching
 * HandleRunRequest through the callback set in the constructor. A request clears the recorded
 * series, overlays its parameters and loads any input series. It then reruns the base simulation
 * and answers with its results document.
 */
#include "runtime/persistent_simulation.h"

#include "model/json_input.h"
#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

// Parameters every results document writes from the simulation itself.
bool RuntimeParameter(const std::string& key) {
  return key == "Kestrava.SimulationTime" || key == "Kestrava.SimulationStepSize" ||
         key == "Kestrava.BinaryFingerprint";
}

}  // namespace

PersistentSimulation::PersistentSimulation()
    : controller(std::make_unique<SimulationController>()) {
  submit_strict = false;
  controller->SetRunCallback(
      [this](json& inputs, json& parameters) { return HandleRunRequest(inputs, parameters); });
}

PersistentSimulation::~PersistentSimulation() = default;

std::string PersistentSimulation::ServeHost() {
  const std::string host = GetEnv("KESTRAVA_WS_HOST");
  // An unset or empty KESTRAVA_WS_HOST keeps the server on loopback.
  return host.empty() ? "127.0.0.1" : host;
}

void PersistentSimulation::Run() {
  Simulation::Run();
  if (controller != nullptr) controller->Run(kPort, ServeHost());
}

json PersistentSimulation::HandleRunRequest(json& request_inputs, json& request_parameters) {
  inputs.Clear();
  outputs.Clear();

  // The request's values are moved, not copied: a request may be large.
  for (auto item : request_parameters.items()) {
    const std::string key = item.key();
    // Skipped so a request cannot override the time, step size or fingerprint the run records
    // itself.
    if (RuntimeParameter(key)) continue;
    if (parameters.is_null()) parameters = json::object();
    parameters[key] = std::move(item.value());
    defaulted_parameters.erase(key);
  }

  if (request_inputs.is_object() && !request_inputs.empty()) {
    JsonInput reader;
    reader.time_in_ms = true;
    reader.Read(request_inputs);
    // Drops the request's own copy once the reader has read the series.
    request_inputs = json();
    inputs.Load(reader);
  }

  Simulation::Run();
  return ResultsDocument();
}

}  // namespace KestravaBase
