// Outputs objects family: the current output values of a simulation, or of a
// free-standing outputs object.
#include <memory>

#include "kestrava.h"
#include "model/json_number.h"
#include "model/simulation_outputs.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

extern "C" {

KV_API kv_status kv_simulation_outputs(kv_simulation* simulation, kv_outputs** out) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    *RequireNonNull(out, "out") = &simulation->outputs;
  });
}

KV_API kv_status kv_outputs_create(kv_outputs** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    *out = nullptr;
    // `*out` was cleared above so that a failed allocation leaves the caller a null. The new
    // handle stays in a unique_ptr until it is released, and its `outputs` points at the object it
    // owns.
    auto handle = std::make_unique<kv_outputs>();
    handle->owned = std::make_unique<SimulationOutputs>();
    handle->outputs = handle->owned.get();
    *out = handle.release();
  });
}

KV_API kv_status kv_outputs_destroy(kv_outputs* outputs) {
  return Guard([&] {
    RequireNonNull(outputs, "outputs");
    // Only a handle made by kv_outputs_create has `owned` set. The handle inside a simulation has
    // none, so it is refused here and lives as long as its simulation.
    if (!outputs->owned) throw StatusError(KV_ERR_ARGUMENT, "these outputs belong to a simulation");
    delete outputs;
  });
}

KV_API kv_status kv_outputs_clear(kv_outputs* outputs) {
  return Guard([&] {
    SimulationOutputs& object = *RequireNonNull(outputs, "outputs")->outputs;
    object.Clear();
    object.ClearValues();
  });
}

KV_API kv_status kv_outputs_count(kv_outputs* outputs, size_t* out) {
  return Guard([&] {
    // This counts the same `Values()` map that kv_outputs_contains and kv_outputs_key_at read, so
    // any index below this count is one that key_at accepts.
    RequireNonNull(out, "out");
    *out = RequireNonNull(outputs, "outputs")->outputs->Values().size();
  });
}

KV_API kv_status kv_outputs_contains(kv_outputs* outputs, const char* name, int* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    RequireNonNull(outputs, "outputs");
    *out = outputs->outputs->Values().count(RequireName(name)) != 0 ? 1 : 0;
  });
}

KV_API kv_status kv_outputs_key_at(kv_outputs* outputs, size_t index, const char** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    RequireNonNull(outputs, "outputs");
    // The key is copied into this handle's `scratch`, so the returned pointer holds only until the
    // next key_at on the same handle, or until the handle is destroyed.
    outputs->scratch = KeyAt(outputs->outputs->Values(), index);
    *out = outputs->scratch.c_str();
  });
}

KV_API kv_status kv_output_set(kv_outputs* outputs, const char* name, double value) {
  return Guard([&] {
    // The handle is tested before the name, so a call where both are bad reports the handle.
    RequireNonNull(outputs, "outputs");
    outputs->outputs->SetNumber(RequireName(name), value);
  });
}

KV_API kv_status kv_output_get(kv_outputs* outputs, const char* name, double* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    // The read goes through `Slot` and `NumberAsDouble`, not through `Values()` directly.
    RequireNonNull(outputs, "outputs");
    *out = NumberAsDouble(outputs->outputs->Slot(RequireName(name)));
  });
}

}  // extern "C"
