#include "model/simulation_inputs.h"

namespace KestravaBase {

void SimulationInputs::Clear() {
  IoBuffer::Clear();
  loaded_names.clear();
}

}  // namespace KestravaBase
