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

  // Current values are removed only through these two, so that a holder of
  // a pointer to a value (the run's verdict slots) can tell, by the
  // generation, whether it still points at a live value.
  void EraseValue(const std::string& name) {
    if (Values().erase(name) != 0) ++generation_;
  }
  void ClearValues() {
    Values().clear();
    ++generation_;
  }
  std::uint64_t Generation() const { return generation_; }

 private:
  std::uint64_t generation_ = 0;
};

}  // namespace KestravaBase
