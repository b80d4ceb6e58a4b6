#include "runtime/simulation.h"

namespace KestravaBase {

void Simulation::PrepareRun() { Init(); }

void Simulation::ResetData() {}

void Simulation::ApplyInputs(const json& /*document*/) {}

}  // namespace KestravaBase
