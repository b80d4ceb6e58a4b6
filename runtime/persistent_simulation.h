#pragma once
// PersistentSimulation: a simulation that, after a first run that ends
// without error, stays alive and serves further runs requested over a
// websocket (see SimulationController) until SIGINT or SIGTERM.
//
// Each request is a complete run — preparation, steps, rules, the end of the
// run with its reports and delivery — under the request's parameters and
// input series; its results document is the reply. A failed submission of a
// requested online run is reported on standard error and the run still
// answers its results.
#include <memory>
#include <string>

#include "runtime/simulation.h"
#include "runtime/simulation_controller.h"

namespace KestravaBase {

class PersistentSimulation : public Simulation {
 public:
  // The port served on; the address is loopback unless KESTRAVA_WS_HOST
  // names another IPv4 address.
  static constexpr int kPort = 9090;

  PersistentSimulation();
  ~PersistentSimulation();

  // The first run; when it ends without error, serves until stopped. A
  // failed first run throws its error and nothing is served.
  void Run();

  // One requested run:
  // 1. the recorded input series and loaded names, and the recorded output
  //    series, are cleared (current output values and step inputs stay);
  // 2. every item of `parameters` overwrites the parameter of its key (an
  //    object's members; a list's elements under "0", "1", ...; a single
  //    value under ""), which then no longer counts as defaulted — except
  //    "Kestrava.SimulationTime", "Kestrava.SimulationStepSize" and
  //    "Kestrava.BinaryFingerprint", which the run writes itself;
  // 3. a non-empty `inputs` object is read as series by input name with "x"
  //    in milliseconds (JsonInput) and loaded into the inputs;
  // 4. the simulation runs (an --inputs document then fills in only what
  //    the request left unset);
  // 5. the results document is returned.
  // Errors leave as exceptions, with the simulation as the failed run left it.
  // The request's values are taken: `parameters` keeps its keys with moved-
  // from values, and a non-empty `inputs` object is left null once read.
  json HandleRunRequest(json& inputs, json& parameters);

  // The address served on: KESTRAVA_WS_HOST, or 127.0.0.1.
  static std::string ServeHost();

  std::unique_ptr<SimulationController> controller;
};

}  // namespace KestravaBase
