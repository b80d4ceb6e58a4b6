#include "runtime/simulation.h"

namespace KestravaBase {

void Simulation::FinalizeRun() { Finalize(); }

}  // namespace KestravaBase
