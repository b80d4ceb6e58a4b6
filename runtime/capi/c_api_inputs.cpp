// Inputs objects family: the input series of a simulation, or of a
// free-standing inputs object, and the reads of inputs by name.
#include <memory>

#include <nlohmann/json.hpp>

#include "kestrava.h"
#include "model/json_nesting.h"
#include "model/json_number.h"
#include "model/simulation_inputs.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

namespace {

// kv_input_get in its frame. Kept out of line so that the short way in
// kv_input_get saves no registers and builds no frame.
[[gnu::noinline]] kv_status InputGetFramed(kv_inputs* inputs, const char* name, double fallback,
                                           double* out) noexcept {
  return Guard([&] {
    RequireNonNull(out, "out");
    SimulationInputs& object = *RequireNonNull(inputs, "inputs")->inputs;
    const char* text = RequireName(name);
    double number;
    *out = object.ReadLoadedNumber(text, &number)
               ? number
               : NumberAsDouble(object.Get(text, json(fallback)));
  });
}

}  // namespace

extern "C" {

KV_API kv_status kv_simulation_inputs(kv_simulation* simulation, kv_inputs** out) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    *RequireNonNull(out, "out") = &simulation->inputs;
  });
}

KV_API kv_status kv_inputs_create(kv_inputs** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    *out = nullptr;
    auto handle = std::make_unique<kv_inputs>();
    handle->owned = std::make_unique<SimulationInputs>();
    handle->inputs = handle->owned.get();
    *out = handle.release();
  });
}

KV_API kv_status kv_inputs_destroy(kv_inputs* inputs) {
  return Guard([&] {
    RequireNonNull(inputs, "inputs");
    if (!inputs->owned) throw StatusError(KV_ERR_ARGUMENT, "these inputs belong to a simulation");
    delete inputs;
  });
}

KV_API kv_status kv_inputs_clear(kv_inputs* inputs) {
  return Guard([&] { RequireNonNull(inputs, "inputs")->inputs->Clear(); });
}

KV_API kv_status kv_inputs_count(kv_inputs* inputs, size_t* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    *out = RequireNonNull(inputs, "inputs")->inputs->SeriesMap().size();
  });
}

KV_API kv_status kv_inputs_contains(kv_inputs* inputs, const char* name, int* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    RequireNonNull(inputs, "inputs");
    *out = inputs->inputs->Contains(RequireName(name)) ? 1 : 0;
  });
}

KV_API kv_status kv_inputs_key_at(kv_inputs* inputs, size_t index, const char** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    RequireNonNull(inputs, "inputs");
    inputs->scratch = KeyAt(inputs->inputs->SeriesMap(), index);
    *out = inputs->scratch.c_str();
  });
}

KV_API kv_status kv_inputs_load_json(kv_inputs* inputs, const char* series_json) {
  return Guard([&] {
    RequireNonNull(series_json, "series_json");
    const json series = ParseOutsideJson(series_json);
    if (!series.is_array()) {
      throw StatusError(KV_ERR_PARSE, "series must be an array of {label, x, y}");
    }
    RequireNonNull(inputs, "inputs")->inputs->LoadSeries(series);
  });
}

KV_API kv_status kv_input_get(kv_inputs* inputs, const char* name, double fallback, double* out) {
  // A model reads its inputs every step: a loaded series of numbers read
  // before answers here, where nothing can fail, and the frame (the argument
  // checks in their order, the search, the general read) is for the rest.
  if (inputs != nullptr && name != nullptr && out != nullptr &&
      inputs->inputs->ReadRememberedNumber(name, out)) {
    return KV_OK;
  }
  return InputGetFramed(inputs, name, fallback, out);
}

}  // extern "C"
