// Step inputs family: input series that apply to a window of the run, taken
// from inline JSON or a file and cached per run.
#include "kestrava.h"
#include "model/simulation_inputs.h"
#include "model/step_inputs_cache.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

extern "C" {

KV_API kv_status kv_simulation_add_step_inputs(kv_simulation* simulation, const char* document,
                                               uint64_t start_ms, uint64_t end_ms) {
  return Guard([&] {
    RequireNonNull(document, "document");
    // Loaded (and cached) before the simulation is looked at.
    const auto loaded = CachedStepInputsDocument(document);
    RequireNonNull(simulation, "simulation");
    simulation->engine->Inputs().AddStepInputs(*loaded, start_ms, end_ms);
  });
}

KV_API kv_status kv_simulation_clear_step_inputs(kv_simulation* simulation) {
  return Guard([&] { RequireNonNull(simulation, "simulation")->engine->ClearStepInputs(); });
}

KV_API kv_status kv_inputs_document_duration(const char* document, uint64_t* out_ms) {
  return Guard([&] {
    RequireNonNull(out_ms, "out_ms");
    RequireNonNull(document, "document");
    *out_ms = CachedStepInputsDocument(document)->duration_ms;
  });
}

}  // extern "C"
