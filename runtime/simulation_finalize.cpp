// The end of a run: the reports, then one of three endings — the results
// document written to --results (a local run), submitted as an execution (an
// online run), or only named by its fingerprint lines (an offline run).
//
// The document is written straight to text (ResultsWriter); no JSON tree of
// the run is built here.
#include <exception>
#include <iostream>
#include <stdexcept>

#include "runtime/command_line.h"
#include "runtime/report_stream.h"
#include "runtime/simulation.h"
#include "runtime/undelivered_results.h"
#include "workspace/client/workspace_client.h"

namespace KestravaBase {
namespace {

// The --results file is indented by 4; the submitted body is compact.
constexpr int kResultsFileIndent = 4;

}  // namespace

void Simulation::FinalizeRun() {
  Finalize();
  ReportVerification();
  ReportRequirements();
  // The requirements file learns the run's verdict only once its ending is
  // known: a run whose results could not be written or submitted has not
  // passed, whatever its steps said.
  try {
    DeliverResults();
  } catch (...) {
    WriteRequirementsFile(false);
    throw;
  }
  WriteRequirementsFile(true);
}

void Simulation::DeliverResults() {
  if (!CommandLine::Get().results.empty()) {
    WriteLocalResults();
    return;
  }

  bool online = false;
  try {
    online = UseWorkspace();
  } catch (const std::exception&) {
    // Login lost (or not renewable) or the Workspace gone since the start:
    // the run still fails with that error, but its document is kept. A
    // document that cannot be built leaves only the first error.
    const std::exception_ptr unusable = std::current_exception();
    std::string text;
    bool built = true;
    try {
      text = ResultsText();
    } catch (const std::exception&) {
      built = false;
    }
    if (built) KeepUndeliveredResults(name, text);
    std::rethrow_exception(unusable);
  }

  if (online) {
    SubmitResults();
    return;
  }
  ResultsText();  // the document is built (and can fail) but goes nowhere
  PrintFingerprintLines(name, RecordedFingerprint(), false, std::cout);
}

void Simulation::WriteLocalResults() {
  const CommandLine& options = CommandLine::Get();
  options.WriteResultsText(name, ResultsText(kResultsFileIndent));
  std::ostream& out = ReportStream();
  PrintFingerprintLines(name, RecordedFingerprint(), false, out);
  const std::string where = options.results == "-" ? "stdout" : options.results;
  out << "Kestrava: results written to " << where
      << " and not submitted. To record a verifiable run, run again "
      << (options.inputs.empty() ? "" : "with the same --inputs and ") << "without --results."
      << std::endl;
}

void Simulation::SubmitResults() {
  WorkspaceClient client;
  std::string problem;
  const std::string body = ResultsText();
  client.SubmitExecutionText(name, body, RecordedFingerprint(), &problem);
  if (problem.empty()) return;

  if (submit_strict) {
    KeepUndeliveredResults(name, body);
    throw std::runtime_error("Kestrava workspace: submitting the execution failed (" + problem +
                             "); the run counts as failed.");
  }
  std::cerr << "Kestrava workspace: submitting the execution failed (" << problem << ")."
            << std::endl;
  KeepUndeliveredResults(name, body);
}

const json* Simulation::RecordedFingerprint() const {
  if (!parameters.is_object()) return nullptr;
  const auto found = parameters.find("Kestrava.BinaryFingerprint");
  return found == parameters.end() ? nullptr : &*found;
}

}  // namespace KestravaBase
