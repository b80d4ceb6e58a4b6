// Lifecycle, timing and flags, callbacks and result families.
#include <cstdio>
#include <memory>

#include "kestrava.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/callback_engine.h"
#include "runtime/capi/handles.h"
#include "runtime/persistent_simulation.h"
#include "runtime/simulation.h"
#include "workspace/utils/fingerprint.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

namespace {

// T picks the engine kind that CallbackEngine wraps; both public create functions share this body.
template <class T>
kv_status Create(const char* name, uint64_t total_time_ms, uint64_t step_ms, kv_simulation** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    *out = nullptr;
    // A zero step is rejected before anything is allocated; total_time_ms is not checked here.
    if (step_ms == 0) throw StatusError(KV_ERR_ARGUMENT, "step_ms must be greater than 0");
    // Owned by unique_ptr until it is handed out, so any failure below frees
    // everything built so far.
    auto handle = std::make_unique<kv_simulation>();
    // The engine gets a back-pointer to the handle while the handle is still held by the
    // unique_ptr.
    handle->engine = std::make_unique<CallbackEngine<T>>(handle.get());
    // The name is checked after the engine is built; a failure here frees both through the
    // unique_ptr.
    RequireName(name);
    Engine& engine = *handle->engine;
    engine.Name() = name;
    engine.SetTiming(total_time_ms, step_ms);
    // These embedded handles point into the engine and leave `owned` empty, so kv_inputs_destroy
    // and kv_outputs_destroy refuse them.
    handle->inputs.inputs = &engine.Inputs();
    handle->outputs.outputs = &engine.Outputs();
    *out = handle.release();
  });
}

}  // namespace

extern "C" {

KV_API kv_status kv_simulation_create(const char* name, uint64_t total_time_ms, uint64_t step_ms,
                                      kv_simulation** out) {
  return Create<Simulation>(name, total_time_ms, step_ms, out);
}

KV_API kv_status kv_simulation_create_persistent(const char* name, uint64_t total_time_ms,
                                                 uint64_t step_ms, kv_simulation** out) {
  return Create<PersistentSimulation>(name, total_time_ms, step_ms, out);
}

KV_API kv_status kv_simulation_destroy(kv_simulation* simulation) {
  // Deleting the handle also ends the embedded inputs and outputs handles and its `scratch`.
  // Pointers obtained from them dangle after this call.
  return Guard([&] { delete RequireNonNull(simulation, "simulation"); });
}

KV_API kv_status kv_simulation_run(kv_simulation* simulation) {
  return Guard([&] { RequireNonNull(simulation, "simulation")->engine->Run(); });
}

KV_API kv_status kv_simulation_reset_data(kv_simulation* simulation) {
  return Guard([&] { RequireNonNull(simulation, "simulation")->engine->ResetData(); });
}

KV_API kv_status kv_simulation_set_name(kv_simulation* simulation, const char* name) {
  return Guard([&] {
    RequireName(name);
    RequireNonNull(simulation, "simulation")->engine->Name() = name;
  });
}

KV_API kv_status kv_simulation_get_name(kv_simulation* simulation, const char** out) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    // The name is copied into the shared `scratch`, which the parameter text getters overwrite.
    simulation->scratch = simulation->engine->Name();
    *RequireNonNull(out, "out") = simulation->scratch.c_str();
  });
}

KV_API kv_status kv_simulation_set_timing(kv_simulation* simulation, uint64_t total_time_ms,
                                          uint64_t step_ms) {
  return Guard([&] {
    // The step is checked before the simulation, so a zero step with a NULL simulation reports the
    // step error.
    if (step_ms == 0) throw StatusError(KV_ERR_ARGUMENT, "step_ms must be greater than 0");
    RequireNonNull(simulation, "simulation")->engine->SetTiming(total_time_ms, step_ms);
  });
}

KV_API kv_status kv_simulation_get_timing(kv_simulation* simulation, uint64_t* total_time_ms,
                                          uint64_t* step_ms) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    // `step_ms` is tested before `total_time_ms`.
    RequireNonNull(step_ms, "step_ms");
    RequireNonNull(total_time_ms, "total_time_ms");
    simulation->engine->Timing(total_time_ms, step_ms);
  });
}

KV_API kv_status kv_simulation_set_run_offline(kv_simulation* simulation, int offline) {
  return Guard(
      [&] { RequireNonNull(simulation, "simulation")->engine->SetRunOffline(offline != 0); });
}

KV_API kv_status kv_simulation_set_fingerprint_file(kv_simulation* simulation, const char* path) {
  return Guard([&] {
    Engine& engine = *RequireNonNull(simulation, "simulation")->engine;
    // A NULL or empty path clears the fingerprint to 0 instead of failing.
    if (path == nullptr || *path == '\0') {
      engine.SetFingerprint(0);
      return;
    }
    // The file is opened only to test that it can be read, and is closed at once. An unreadable
    // path gives KV_ERR_NOT_FOUND naming the path.
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
      throw StatusError(KV_ERR_NOT_FOUND, std::string("cannot read '") + path + "'");
    }
    std::fclose(file);
    engine.SetFingerprint(FileFingerprint(path));
  });
}

KV_API kv_status kv_simulation_set_init_callback(kv_simulation* simulation, kv_callback fn,
                                                 void* user) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    // `fn` and `user` are stored without checks and always replaced together; each of the three
    // callback setters works this way.
    simulation->init = fn;
    simulation->init_user = user;
  });
}

KV_API kv_status kv_simulation_set_step_callback(kv_simulation* simulation, kv_callback fn,
                                                 void* user) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    simulation->step = fn;
    simulation->step_user = user;
  });
}

KV_API kv_status kv_simulation_set_finalize_callback(kv_simulation* simulation, kv_callback fn,
                                                     void* user) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    simulation->finalize = fn;
    simulation->finalize_user = user;
  });
}

KV_API kv_status kv_simulation_get_result(kv_simulation* simulation, int* out) {
  return Guard([&] {
    // The result is read before `out` is tested, so a NULL simulation is reported ahead of a NULL
    // `out`.
    const int result = RequireNonNull(simulation, "simulation")->engine->Result();
    *RequireNonNull(out, "out") = result;
  });
}

KV_API kv_status kv_simulation_set_result(kv_simulation* simulation, int result) {
  // `Result()` returns a reference that is assigned in place.
  return Guard([&] { RequireNonNull(simulation, "simulation")->engine->Result() = result; });
}

}  // extern "C"
