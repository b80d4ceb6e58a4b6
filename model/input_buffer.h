#pragma once
// InputBuffer: the model base of input buffers — a Model whose step does
// nothing of its own.
#include <cstdint>

#include "model/model.h"

namespace KestravaBase {

class InputBuffer : public Model {
 public:
  void RunCyclic(std::uint64_t /*t_ms*/) override {}
};

}  // namespace KestravaBase
