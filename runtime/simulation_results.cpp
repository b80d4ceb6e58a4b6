#include "runtime/simulation.h"

namespace KestravaBase {

json Simulation::ResultsDocument() { return json::object(); }

}  // namespace KestravaBase
