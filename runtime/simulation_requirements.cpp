// The requirements report at the end of a run: the line naming the run's
// requirement IDs and the merge into the requirements file.
#include <iostream>
#include <string>

#include "model/json_nesting.h"
#include "model/local_time.h"
#include "runtime/report_stream.h"
#include "runtime/simulation.h"
#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

const char kDefaultRequirementsFile[] = "kestrava-requirements.json";

std::string RequirementsFilePath() {
  const std::string path = GetEnv("KESTRAVA_REQUIREMENTS_FILE");
  return path.empty() ? kDefaultRequirementsFile : path;
}

}  // namespace

void Simulation::DeclareRequirement(const std::string& id) {
  requirements.Declare(id, in_step, static_cast<double>(now_ms) / 1000.0);
}

void Simulation::ReportRequirements() {
  const auto& current = requirements.Current();
  if (current.empty()) return;

  std::ostream& out = ReportStream();
  std::string ids;
  for (const auto& entry : current) {
    if (!ids.empty()) ids += ", ";
    ids += entry.first;
  }
  out << "Kestrava.Requirements: " << ids << '\n' << std::flush;
}

void Simulation::WriteRequirementsFile(bool ended_well) {
  if (requirements.Current().empty()) return;
  const std::string path = RequirementsFilePath();
  // An offline run always counts as failed, whatever its steps said.
  const bool passed = ended_well && result == 0 && !run_offline;
  const std::string error =
      requirements.WriteFile(path, name, LocalTimeText(), passed, ParseOutsideJsonOrDiscarded);
  if (!error.empty()) std::cerr << "Kestrava.Requirements: " << error << '\n' << std::flush;
}

}  // namespace KestravaBase
