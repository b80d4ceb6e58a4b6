// Requirements family.
#include <string>

#include "kestrava.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"
#include "runtime/simulation.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

extern "C" {

KV_API kv_status kv_verify_requirement(kv_simulation* simulation, const char* id) {
  return GuardRule([&] {
    RequireNonNull(simulation, "simulation");
    RequireNonNull(id, "id");
    Simulation& object = simulation->engine->GetSimulation();
    object.requirements.Declare(id, object.in_step, static_cast<double>(object.now_ms) / 1000.0);
  });
}

}  // extern "C"
