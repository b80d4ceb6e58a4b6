#pragma once
// DataAdapter: a source of input series that SimulationInputs::Load takes in.
#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

class DataAdapter {
 public:
  // The series as a list [{"label", "x": [ms, ...], "y": [...]}, ...].
  virtual json ToJson() const = 0;

 protected:
  // Adapters are never destroyed through this interface.
  ~DataAdapter() = default;
};

}  // namespace KestravaBase
