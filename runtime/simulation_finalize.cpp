#include "runtime/simulation.h"

namespace KestravaBase {

void Simulation::FinalizeRun() {
  Finalize();
  ReportVerification();
  ReportRequirements();
}

}  // namespace KestravaBase
