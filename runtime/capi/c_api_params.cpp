// Parameters family: the simulation's named parameter values (a JSON object
// in name order), with typed getters, getters that store a fallback, and
// setters.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrava.h"
#include "model/json_nesting.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

namespace {

// The parameter `name`; "no parameter '<name>'" (2) when there is none.
const json& FindParameter(kv_simulation* simulation, const char* name) {
  // A parameters document that is not an object, such as a null before any setter has run, finds
  // no name at all. The checks run in this order: simulation, then name, then lookup.
  const json& parameters = RequireNonNull(simulation, "simulation")->engine->Parameters();
  RequireName(name);
  if (parameters.is_object()) {
    const auto found = parameters.find(name);
    if (found != parameters.end()) return *found;
  }
  // For example, a missing "gain" gives KV_ERR_NOT_FOUND with "no parameter 'gain'".
  throw StatusError(KV_ERR_NOT_FOUND, std::string("no parameter '") + name + "'");
}

// Sets `name` to `value` as the program's own value (not a fallback).
void SetParameterValue(kv_simulation* simulation, const char* name, json value) {
  json& parameters = RequireNonNull(simulation, "simulation")->engine->Parameters();
  RequireName(name);
  // The null document is turned into an empty object so that the first setter on a new simulation
  // can add a member. `Parameters()` is a reference, so the write lands in the engine's own
  // document.
  if (parameters.is_null()) parameters = json::object();
  // Any other kind fails here with the JSON library's type error.
  parameters[name] = std::move(value);
}

// The parameter with the fallback stored under `name` when it is missing.
const json& ParameterOr(kv_simulation* simulation, const char* name, const json& fallback) {
  RequireNonNull(simulation, "simulation");
  RequireName(name);
  return simulation->engine->Parameter(name, fallback);
}

// Booleans read as 1.0 or 0.0, and strings, arrays and objects fail. ParameterTypeError is relied
// on not to return; AsBool has no return after it.
double AsDouble(const json& value, const char* name) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (!value.is_number()) ParameterTypeError(name, "a number");
  return value.get<double>();
}

std::int64_t AsInt64(const json& value, const char* name) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Unsigned must be tested before integer, because the JSON library's is_number_integer is also
  // true for unsigned values. For example, 9223372036854775808 stored unsigned comes back as
  // INT64_MAX.
  if (value.is_number_unsigned()) {
    // Saturates like a double beyond the range, rather than wrapping negative.
    const std::uint64_t number = value.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return number > kMax ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) ParameterTypeError(name, "a number");
  // Truncated toward zero; NaN gives 0 and values beyond the range saturate.
  const double number = std::trunc(value.get<double>());
  if (std::isnan(number)) return 0;
  if (number <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  // INT64_MAX as a double rounds up to 2^63, so `>=` also catches exactly 2^63, which the cast
  // below could not hold.
  if (number >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(number);
}

// Any non-zero number is true: 0.5 gives 1, and -0.0 gives 0 because it compares equal to 0.0.
// Strings fail; they are not parsed as words.
int AsBool(const json& value, const char* name) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0 ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0 ? 1 : 0;
  if (value.is_number_float()) return value.get<double>() != 0.0 ? 1 : 0;  // NaN gives 1
  ParameterTypeError(name, "a bool");
}

// Signed and unsigned integers both report KV_PARAM_INT. Arrays, objects and any other kind report
// KV_PARAM_OTHER.
int KindOf(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return KV_PARAM_NULL;
    case json::value_t::boolean:
      return KV_PARAM_BOOL;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return KV_PARAM_INT;
    case json::value_t::number_float:
      return KV_PARAM_DOUBLE;
    case json::value_t::string:
      return KV_PARAM_STRING;
    default:
      return KV_PARAM_OTHER;
  }
}

// Compact text; invalid UTF-8 in a string fails with the type error.
const char* KeepText(kv_simulation* simulation, std::string text) {
  // Every text getter in this family shares the simulation's single `scratch`, the same buffer
  // that kv_simulation_get_name and kv_simulation_results_json write. A returned pointer therefore
  // holds only until the next such call on that simulation.
  simulation->scratch = std::move(text);
  return simulation->scratch.c_str();
}

}  // namespace

extern "C" {

// ---- Queries

KV_API kv_status kv_param_count(kv_simulation* simulation, size_t* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    // A document that is not an object counts as 0 parameters rather than failing.
    const json& parameters = RequireNonNull(simulation, "simulation")->engine->Parameters();
    *out = parameters.is_object() ? parameters.size() : 0;
  });
}

KV_API kv_status kv_param_contains(kv_simulation* simulation, const char* name, int* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    const json& parameters = RequireNonNull(simulation, "simulation")->engine->Parameters();
    *out = parameters.is_object() && parameters.contains(RequireName(name)) ? 1 : 0;
  });
}

KV_API kv_status kv_param_key_at(kv_simulation* simulation, size_t index, const char** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    const json& parameters = RequireNonNull(simulation, "simulation")->engine->Parameters();
    // Without an object, key_at still goes through KeyAt with this empty map, so its own index
    // check gives the answer.
    static const json::object_t kNone;
    const json::object_t& members =
        parameters.is_object() ? parameters.get_ref<const json::object_t&>() : kNone;
    *out = KeepText(simulation, KeyAt(members, index));
  });
}

KV_API kv_status kv_param_type(kv_simulation* simulation, const char* name, int* out) {
  return Guard([&] {
    // A missing name fails with KV_ERR_NOT_FOUND. KV_PARAM_NULL means that a null is actually
    // stored.
    RequireNonNull(out, "out");
    *out = KindOf(FindParameter(simulation, name));
  });
}

// ---- Typed getters

KV_API kv_status kv_param_get_double(kv_simulation* simulation, const char* name, double* out) {
  return Guard([&] {
    // An integer parameter 3 reads as 3.0 and true reads as 1.0, through AsDouble.
    RequireNonNull(out, "out");
    *out = AsDouble(FindParameter(simulation, name), name);
  });
}

KV_API kv_status kv_param_get_int64(kv_simulation* simulation, const char* name, int64_t* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    *out = AsInt64(FindParameter(simulation, name), name);
  });
}

KV_API kv_status kv_param_get_bool(kv_simulation* simulation, const char* name, int* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    *out = AsBool(FindParameter(simulation, name), name);
  });
}

KV_API kv_status kv_param_get_string(kv_simulation* simulation, const char* name,
                                     const char** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    const json& value = FindParameter(simulation, name);
    // Only a stored string is accepted; numbers and booleans are not turned into text.
    if (!value.is_string()) ParameterTypeError(name, "a string");
    *out = KeepText(simulation, value.get<std::string>());
  });
}

KV_API kv_status kv_param_get_json(kv_simulation* simulation, const char* name, const char** out) {
  return Guard([&] {
    // The text is the compact dump of any kind, so a string parameter comes back quoted: abc
    // becomes "abc", quotes included.
    RequireNonNull(out, "out");
    *out = KeepText(simulation, FindParameter(simulation, name).dump());
  });
}

// ---- Getters with a fallback

KV_API kv_status kv_param_get_or_double(kv_simulation* simulation, const char* name,
                                        double fallback, double* out) {
  return Guard([&] {
    // The stored value, not the fallback, decides the conversion. A string stored under `name`
    // still fails even though a numeric fallback is given.
    RequireNonNull(out, "out");
    *out = AsDouble(ParameterOr(simulation, name, json(fallback)), name);
  });
}

KV_API kv_status kv_param_get_or_int64(kv_simulation* simulation, const char* name,
                                       int64_t fallback, int64_t* out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    *out = AsInt64(ParameterOr(simulation, name, json(static_cast<std::int64_t>(fallback))), name);
  });
}

KV_API kv_status kv_param_get_or_bool(kv_simulation* simulation, const char* name, int fallback,
                                      int* out) {
  return Guard([&] {
    // The fallback is stored as a JSON bool, so a fallback of 5 is stored and read back as true
    // (1).
    RequireNonNull(out, "out");
    *out = AsBool(ParameterOr(simulation, name, json(fallback != 0)), name);
  });
}

KV_API kv_status kv_param_get_or_json(kv_simulation* simulation, const char* name,
                                      const char* fallback_json, const char** out) {
  return Guard([&] {
    RequireNonNull(out, "out");
    // The fallback text is checked and parsed before the name is looked up, so bad fallback JSON
    // fails even when the parameter exists.
    RequireNonNull(fallback_json, "fallback_json");
    const json fallback = ParseOutsideJson(fallback_json);
    *out = KeepText(simulation, ParameterOr(simulation, name, fallback).dump());
  });
}

// ---- Setters

KV_API kv_status kv_param_set_double(kv_simulation* simulation, const char* name, double value) {
  // Setters replace whatever kind was stored: setting a double on a string parameter leaves a
  // number.
  return Guard([&] { SetParameterValue(simulation, name, json(value)); });
}

KV_API kv_status kv_param_set_int64(kv_simulation* simulation, const char* name, int64_t value) {
  return Guard(
      [&] { SetParameterValue(simulation, name, json(static_cast<std::int64_t>(value))); });
}

KV_API kv_status kv_param_set_bool(kv_simulation* simulation, const char* name, int value) {
  // Any non-zero `value` is stored as true.
  return Guard([&] { SetParameterValue(simulation, name, json(value != 0)); });
}

KV_API kv_status kv_param_set_string(kv_simulation* simulation, const char* name,
                                     const char* value) {
  return Guard([&] {
    // A NULL value is rejected before the simulation or the name is tested.
    RequireNonNull(value, "value");
    SetParameterValue(simulation, name, json(std::string(value)));
  });
}

KV_API kv_status kv_param_set_json(kv_simulation* simulation, const char* name, const char* json) {
  return Guard([&] {
    // Inside this function `json` is the text argument, which hides the JSON type name. The parsed
    // document of any kind becomes the parameter.
    RequireNonNull(json, "json");
    SetParameterValue(simulation, name, ParseOutsideJson(json));
  });
}

}  // extern "C"
