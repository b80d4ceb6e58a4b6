// Requirements family.
#include <string>

#include "kestrava.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

extern "C" {

KV_API kv_status kv_verify_requirement(kv_simulation* simulation, const char* id) {
  // This uses GuardRule, the frame of the rules family, rather than Guard. The simulation is
  // tested before the id.
  return GuardRule([&] {
    RequireNonNull(simulation, "simulation");
    RequireNonNull(id, "id");
    simulation->engine->DeclareRequirement(id);
  });
}

}  // extern "C"
