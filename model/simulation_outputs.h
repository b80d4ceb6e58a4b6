#pragma once
// SimulationOutputs: a run's outputs. The model sets current values during a
// step; after the step every current value is recorded at the step's time.
#include <cstdint>

#include "model/io_buffer.h"

namespace KestravaBase {

class SimulationOutputs final : public IoBuffer {
 public:
  // Records every current value, in name order, at t_ms.
  void RunCyclic(std::uint64_t t_ms) override;
};

}  // namespace KestravaBase
