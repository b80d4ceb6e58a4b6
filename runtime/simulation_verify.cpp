#include "runtime/simulation.h"

namespace KestravaBase {

void Simulation::VerifyStep() {}

}  // namespace KestravaBase
