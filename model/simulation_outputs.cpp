#include "model/simulation_outputs.h"

namespace KestravaBase {

void SimulationOutputs::RunCyclic(std::uint64_t t_ms) {
  // Values and series are both ordered by name, so one walk finds every
  // value's series without a lookup per output.
  auto& series = SeriesMap();
  auto it = series.begin();
  for (const auto& value : Values()) {
    while (it != series.end() && it->first < value.first) ++it;
    if (it == series.end() || it->first != value.first) it = series.emplace_hint(it, value.first, SampleSeries());
    RecordInto(it->second, t_ms, value.second);
  }
}

}  // namespace KestravaBase
