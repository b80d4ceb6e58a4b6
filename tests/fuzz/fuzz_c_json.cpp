// The C functions that parse a caller's JSON text, on any text: each returns a
// status, never crashes; text nested deeper than the limit is refused with the
// parse status before it is parsed; what is accepted reads back as it was
// given.
//
// An input is the text itself, or a short recipe for a long text, so that
// small corpus files reach the nesting limit and far beyond it:
//
//   *<count>|<opening>|<middle>|<closing>
//
// is <opening> repeated <count> times, then <middle>, then <closing> repeated
// <count> times (for example *600|[|1|] or *100000|{"a": |0|}).
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrava.h"
#include "model/json_nesting.h"
#include "model/step_inputs_cache.h"

namespace {

using namespace KestravaBase;

constexpr unsigned long kMaxCount = 200000;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsStatus(kv_status status) { return status >= KV_OK && status <= KV_ERR_INTERNAL; }

// The text an input stands for.
std::string Expand(const std::string& input) {
  if (input.empty() || input[0] != '*') return input;
  const std::size_t first = input.find('|');
  const std::size_t second = first == std::string::npos ? first : input.find('|', first + 1);
  const std::size_t third = second == std::string::npos ? second : input.find('|', second + 1);
  if (third == std::string::npos) return input;
  const unsigned long count = std::strtoul(input.substr(1, first - 1).c_str(), nullptr, 10);
  if (count > kMaxCount) return input;
  const std::string opening = input.substr(first + 1, second - first - 1);
  const std::string middle = input.substr(second + 1, third - second - 1);
  const std::string closing = input.substr(third + 1);
  if ((opening.size() + closing.size()) * count > (std::size_t{4} << 20)) return input;
  std::string text;
  text.reserve((opening.size() + closing.size()) * count + middle.size());
  for (unsigned long i = 0; i < count; ++i) text += opening;
  text += middle;
  for (unsigned long i = 0; i < count; ++i) text += closing;
  return text;
}

// A refusal for depth: the parse status and its own message.
void RequireTooDeep(kv_status status) {
  Require(status == KV_ERR_PARSE);
  Require(std::string(kv_last_error_message()) == JsonTooDeep().what());
}

// Whatever was stored reads back as the value the text gave, as far as JSON
// can say it (a number too large for a double is written as null).
void RequireReadsBack(const char* stored, const std::string& text) {
  Require(json::parse(stored) == json::parse(json::parse(text).dump()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = Expand(std::string(reinterpret_cast<const char*>(data), size));
  const char* c_text = text.c_str();  // C callers' text ends at the first NUL
  const std::string seen(c_text);
  const bool too_deep = !JsonNestingWithin(seen, kMaxJsonNesting);

  kv_simulation* simulation = nullptr;
  Require(kv_simulation_create("fuzz", 1000, 100, &simulation) == KV_OK);
  const char* out = nullptr;

  const kv_status set = kv_param_set_json(simulation, "p", c_text);
  Require(IsStatus(set));
  if (too_deep) RequireTooDeep(set);
  if (set == KV_OK) {
    const kv_status got = kv_param_get_json(simulation, "p", &out);
    Require(got == KV_OK || got == KV_ERR_TYPE);  // text that is not UTF-8 cannot be written
    if (got == KV_OK) RequireReadsBack(out, seen);
  }

  const kv_status fallback = kv_param_get_or_json(simulation, "q", c_text, &out);
  Require(IsStatus(fallback));
  if (too_deep) RequireTooDeep(fallback);
  if (fallback == KV_OK) RequireReadsBack(out, seen);

  const kv_status applied = kv_simulation_apply_inputs_json(simulation, c_text);
  Require(IsStatus(applied));
  if (too_deep) RequireTooDeep(applied);

  kv_inputs* inputs = nullptr;
  Require(kv_inputs_create(&inputs) == KV_OK);
  const kv_status loaded = kv_inputs_load_json(inputs, c_text);
  Require(IsStatus(loaded));
  if (too_deep) RequireTooDeep(loaded);
  if (loaded == KV_OK) Require(json::parse(seen).is_array());
  Require(kv_inputs_destroy(inputs) == KV_OK);

  // Inline step-input documents: loaded, checked and cached, or refused
  // (their warning about parameters silenced).
  if (!seen.empty() && seen[0] == '{') {
    std::streambuf* saved = std::cerr.rdbuf(nullptr);
    std::uint64_t duration = 0;
    Require(IsStatus(kv_inputs_document_duration(c_text, &duration)));
    Require(IsStatus(kv_simulation_add_step_inputs(simulation, c_text, 0, 1000)));
    ClearStepInputsCache();
    std::cerr.rdbuf(saved);
  }

  Require(IsStatus(kv_simulation_results_json(simulation, &out)));
  Require(kv_simulation_destroy(simulation) == KV_OK);
  return 0;
}
