#include "model/step_inputs_cache.h"

namespace KestravaBase {

void ClearStepInputsCache() {}

}  // namespace KestravaBase
