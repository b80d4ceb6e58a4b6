#include "model/simulation_outputs.h"

namespace KestravaBase {

void SimulationOutputs::RunCyclic(std::uint64_t t_ms) {
  for (const auto& value : Values()) Record(value.first, t_ms, value.second);
}

}  // namespace KestravaBase
