#include "runtime/simulation.h"

namespace KestravaBase {

void Simulation::FinalizeRun() { Finalize(); }

json Simulation::ResultsDocument() { return json::object(); }

}  // namespace KestravaBase
