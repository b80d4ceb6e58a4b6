// The requirements report at the end of a run: the line naming the run's
// requirement IDs and the merge into the requirements file.
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "runtime/report_stream.h"
#include "runtime/simulation.h"

namespace KestravaBase {
namespace {

const char kDefaultRequirementsFile[] = "kestrava-requirements.json";

std::string RequirementsFilePath() {
  const char* path = std::getenv("KESTRAVA_REQUIREMENTS_FILE");
  return path != nullptr && *path != '\0' ? path : kDefaultRequirementsFile;
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace

void Simulation::ReportRequirements() {
  const auto& current = requirements.Current();
  if (current.empty()) return;

  std::ostream& out = ReportStream();
  const std::string path = RequirementsFilePath();
  std::string ids;
  for (const auto& entry : current) {
    if (!ids.empty()) ids += ", ";
    ids += entry.first;
  }
  out << "Kestrava.Requirements: " << ids << '\n' << std::flush;

  // An offline run always counts as failed, whatever its steps said.
  const bool passed = result == 0 && !run_offline;
  const std::string error = requirements.WriteFile(path, name, LocalTimeNow(), passed);
  if (!error.empty()) std::cerr << "Kestrava.Requirements: " << error << '\n' << std::flush;
}

}  // namespace KestravaBase
