#pragma once
// The two JSON value types of the kit, named once for every layer: `json`
// keeps an object's members sorted by name (documents the kit builds and
// compares), `ordered_json` keeps them in the order they were read or added
// (documents shown to people or handed back as they came).
//
// Only the declarations: naming the types costs no parse of the JSON library,
// so headers that merely pass values around stay cheap. A file that builds,
// reads or prints values includes <nlohmann/json.hpp> itself.
#include <nlohmann/json_fwd.hpp>

namespace KestravaBase {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

}  // namespace KestravaBase
