#include <exception>

#include "runtime/simulation.h"

namespace KestravaBase {

void Simulation::PrepareRun() { Init(); }

void Simulation::ResetData() {}

void Simulation::ApplyInputs(const json& document) {
  if (!document.is_object()) return;
  // Applying never fails: whatever was applied before a failure stays, the
  // rest is skipped. A faulty series ends only the series load (silently,
  // inside LoadSeries), so the parameters still apply.
  try {
    const auto series = document.find("inputs");
    inputs.LoadSeries(series != document.end() ? *series : json::array());

    const auto found = document.find("parameters");
    if (found == document.end()) return;
    const json& given = *found;
    if (given.is_object()) {
      for (auto it = given.begin(); it != given.end(); ++it) SetParameter(it.key(), it.value());
    } else if (given.is_array()) {
      // The Workspace's pending inputs list parameters as {"name", "value"}.
      for (const json& item : given) {
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        const auto value = item.find("value");
        if (name == item.end() || !name->is_string() || value == item.end()) continue;
        SetParameter(name->get<std::string>(), *value);
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace KestravaBase
