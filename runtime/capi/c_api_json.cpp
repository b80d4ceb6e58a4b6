// JSON in and out: an inputs document applied to a simulation, and the
// simulation's results document.
#include <nlohmann/json.hpp>

#include "kestrava.h"
#include "model/json_nesting.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

extern "C" {

KV_API kv_status kv_simulation_apply_inputs_json(kv_simulation* simulation, const char* json) {
  return Guard([&] {
    RequireNonNull(json, "json");
    const auto document = ParseOutsideJson(json);
    RequireNonNull(simulation, "simulation")->engine->ApplyInputs(document);
  });
}

KV_API kv_status kv_simulation_results_json(kv_simulation* simulation, const char** out) {
  return Guard([&] {
    RequireNonNull(simulation, "simulation");
    std::string text = simulation->engine->ResultsText();
    simulation->scratch.swap(text);
    *RequireNonNull(out, "out") = simulation->scratch.c_str();
  });
}

}  // extern "C"
