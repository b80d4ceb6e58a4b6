/*
 * Runs a sweep: reads the plan, expands it into numbered runs whose input documents go to runs/
 * under the out-dir, and, unless it is a dry run, starts the built simulation program once per run
 * with "--inputs". Each run's execution id and simulation name are read from its log, the
 * execution is fetched into results/, and it is compared with the posted document. Inputs already
 * pending on the simulation are saved to pending-before.json first and posted again once the runs
 * end, however they ended. SIGINT and SIGTERM only set InterruptRequested, which the runner
 * receives and RunSweep checks.
 */
#include "tool/sweep_command.h"

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "model/plans/comparison.h"
#include "model/plans/sweep_plan.h"
#include "tool/child_runner.h"
#include "tool/cli_connection.h"
#include "tool/log_scanner.h"
#include "tool/printable_text.h"
#include "tool/signal_relay.h"
#include "tool/text_file.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;

// Printed to standard output for help, and to standard error after the message of a usage error.
const char kSweepUsage[] =
    "Usage: kestrava-tool sweep <plan.json> <out-dir> [--dry-run] [--timeout <seconds>]\n"
    "                           [--workspace <id>] [--env <file>]\n"
    "  --dry-run      write every run's document to <out-dir>/runs and list the runs; run nothing\n"
    "  --timeout <s>  stop a run after this many seconds (it is recorded with exit code 124)\n"
    "The plan's \"binary\" is relative to the project root: the folder of the .env in use, or the\n"
    "current directory without one. The plan format is described in Tools (SweepPlan).\n";

// timeoutSeconds 0 means no limit; connect carries the --env and --workspace words to
// CliConnection.
struct SweepOptions {
  std::string plan;
  std::string outDir;
  bool dryRun = false;
  int timeoutSeconds = 0;
  ConnectOptions connect;
};

// 0 when the words were read into `options`, else the exit status.
int ReadSweepWords(const std::vector<std::string>& args, SweepOptions& options, bool& help) {
  // The first word without "--" is the plan and the second the out-dir; a third is an unexpected
  // argument.
  int positional = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // An option that takes a value but comes last fails this test, so it falls through to
    // "Unexpected argument" with status 2.
    const bool has_value = i + 1 < args.size();
    // Help ends the reading at once: later words are not checked, but a bad word before it has
    // already returned 2.
    if (word == "-h" || word == "--help") {
      help = true;
      return 0;
    }
    if (word == "--env" && has_value) {
      options.connect.envFile = args[++i];
    } else if (word == "--dry-run") {
      options.dryRun = true;
    } else if (word == "--timeout" && has_value) {
      // A leading number is taken, text without one is no limit; a number
      // that int cannot hold, or a negative one, is refused rather than
      // wrapped or read as no limit.
      const std::string& value = args[++i];
      // strtol sets errno only on overflow, so it is cleared first for ERANGE to mean this call.
      errno = 0;
      const long seconds = std::strtol(value.c_str(), nullptr, 10);
      // Examples: "12s" gives 12, "abc" gives 0 (no limit), "-5" is refused as negative, and
      // "9999999999" fits a 64-bit long but exceeds INT_MAX, so it is refused as too many.
      if (errno == ERANGE || seconds < 0 || seconds > INT_MAX) {
        std::cerr << "--timeout " << value
                  << (seconds < 0 ? " is a negative number of seconds\n" : " is too many seconds\n")
                  << kSweepUsage;
        return 2;
      }
      options.timeoutSeconds = static_cast<int>(seconds);
    } else if (word == "--workspace" && has_value) {
      options.connect.workspace = args[++i];
    } else if (word.compare(0, 2, "--") != 0 && positional < 2) {
      (positional++ == 0 ? options.plan : options.outDir) = word;
    } else {
      std::cerr << "Unexpected argument " << word << "\n" << kSweepUsage;
      return 2;
    }
  }
  // Both the plan and the out-dir must be given, even together with --dry-run.
  if (options.plan.empty() || options.outDir.empty()) {
    std::cerr << kSweepUsage;
    return 2;
  }
  return 0;
}

// Creates runs/ and results/ and empties them (one level), and removes the
// previous summary and pending document. A runs/ or results/ that is a
// symbolic link is refused: emptying it would delete outside the out-dir.
void PrepareOutDir(const fs::path& out_dir) {
  // Both folders are checked before either is emptied, so a linked results/ is refused without
  // runs/ having been emptied already.
  for (const char* name : {"runs", "results"}) {
    const fs::path folder = out_dir / name;
    // A folder that does not exist has a status that is not a symlink, so it passes here and is
    // created below.
    std::error_code unknown;  // what cannot be looked at is found out by creating it
    if (fs::is_symlink(fs::symlink_status(folder, unknown))) {
      throw std::runtime_error(
          folder.string() +
          " is a symbolic link; the sweep empties that folder, so it must be a real one.");
    }
  }
  for (const char* name : {"runs", "results"}) {
    const fs::path folder = out_dir / name;
    fs::create_directories(folder);
    // Only the folder's own entries are removed; a subfolder that still holds files makes
    // fs::remove throw, which SweepCommand reports with status 1.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  }
  fs::remove(out_dir / "summary.json");
  fs::remove(out_dir / "pending-before.json");
}

std::string Indented(const ordered_json& value, int indent) { return value.dump(indent); }

}  // namespace

// Written by OnInterruptSignal and read by RunSweep and, through the pointer it is given, by
// RunChild; sig_atomic_t keeps the handler's write a plain, complete store.
volatile std::sig_atomic_t InterruptRequested = 0;

void OnInterruptSignal(int) { InterruptRequested = 1; }

// Relative, so it serves both as a path under the out-dir and as the prefix written into the
// summary's "log" entries.
fs::path RunsDir() { return "runs"; }

// Pads to at least three digits: 7 gives "007", 1234 stays "1234".
std::string RunNumberText(int number) {
  std::ostringstream text;
  text << std::setw(3) << std::setfill('0') << number;
  return text.str();
}

// Returns at the first run that fails or is interrupted; summary.json is written only after every
// run got through, so an aborted sweep leaves none.
int RunSweep(const SweepContext& context, const std::vector<PlanRun>& runs) {
  const SweepPlan& plan = *context.plan;
  ordered_json summary = ordered_json::array();
  for (const PlanRun& run : runs) {
    const std::string nnn = RunNumberText(run.number);
    // The run's document was written here by SweepCommand before the first run, as <nnn>.json.
    const fs::path runs_dir = context.outDir / RunsDir();
    const fs::path log_path = runs_dir / (nnn + ".log");
    std::cout << "=== Run " << nnn << ": " << PrintableText(run.name) << "\n" << std::flush;

    const ChildResult child =
        RunChild(context.binary.string(), context.projectRoot.string(), log_path.string(),
                 context.timeoutSeconds, {"--inputs", (runs_dir / (nnn + ".json")).string()},
                 &InterruptRequested);
    // An error means the runner could not start or follow the program; a nonzero exit code is not
    // an error here but a recorded result.
    if (!child.error.empty()) {
      std::cerr << "Run " << nnn << ": " << child.error << "\n";
      return 1;
    }
    // Checked before the log is read, so an interrupted run is not fetched or recorded.
    if (InterruptRequested) {
      std::cerr << "Interrupted during run " << nnn << ".\n";
      return 130;
    }
    // The first list names values that Value reads from the log; the second names lines that Seen
    // detects.
    LogScanner log({"Kestrava.Simulation", "Execution"},
                   {"Kestrava workspace:", "Kestrava: Kestrava_Simulate() failed"});
    ScanLogFile(log_path, log, nullptr);
    if (log.Seen("Kestrava workspace:") || log.Seen("Kestrava: Kestrava_Simulate() failed")) {
      std::cerr << "Run " << nnn << " failed to run or submit (see runs/" << nnn
                << ".log). Aborting sweep.\n";
      return 1;
    }
    // The fingerprint taken before the first run is compared after each run, so a rebuild during
    // the sweep stops it before that run is counted.
    if (FingerprintOfFile(context.binary.string()) != context.fingerprint) {
      std::cerr << "The binary changed during run " << nnn
                << " (rebuilt?) - the runs would mix two builds. Aborting sweep.\n";
      return 1;
    }
    const std::string simulation = log.Value("Kestrava.Simulation");
    const std::string execution_id = log.Value("Execution");
    if (execution_id.empty()) {
      std::cerr << "Run " << nnn << " submitted no execution (see runs/" << nnn
                << ".log). Aborting sweep.\n";
      return 1;
    }
    if (simulation != plan.simulation) {
      std::cerr << "Run " << nnn << " ran simulation '" << PrintableText(simulation)
                << "', but the plan sweeps '" << PrintableText(plan.simulation)
                << "'. Fix the plan's \"simulation\" or \"binary\". Aborting sweep.\n";
      return 1;
    }
    const QueryResult fetched = context.connection->GetExecution(plan.simulation, execution_id);
    if (!fetched.error.empty()) {
      std::cerr << "Fetching execution " << PrintableText(execution_id)
                << " failed: " << PrintableText(fetched.error) << "\n";
      return 1;
    }
    // Written before the comparison, so the fetched execution of a run that ignored its values
    // stays on disk to be looked at.
    WriteTextFile(context.outDir / "results" / (nnn + ".json"), Indented(fetched.value, 4));
    const std::vector<std::string> differences = ComparePostedWithRead(run.document, fetched.value);

    ordered_json entry = RunMetaDocument(run);
    entry["exitCode"] = child.exitCode;
    // A run stopped by --timeout exits with 124, so it counts as not passed while the sweep goes
    // on.
    entry["passed"] = child.exitCode == 0;
    entry["fingerprint"] = context.fingerprint;
    entry["executionId"] = execution_id;
    entry["applied"] = differences.empty();
    entry["results"] = "results/" + nnn + ".json";
    entry["log"] = "runs/" + nnn + ".log";
    summary.push_back(std::move(entry));

    // The entry was added, but the sweep returns before summary.json is written, so it is not
    // kept.
    if (!differences.empty()) {
      std::cerr << "Run " << nnn << ": the simulation did NOT use the run's values:";
      for (const std::string& difference : differences)
        std::cerr << "\n  " << PrintableText(difference);
      std::cerr << "\nIts results describe the default run, not this scenario (a binary built with "
                   "an SDK before "
                   "0.10.0 ignores --inputs - rebuild against this SDK). Aborting sweep.\n";
      return 1;
    }
    std::cout << "    exit " << child.exitCode << (child.timedOut ? " (timed out)" : "")
              << ", execution " << PrintableText(execution_id) << "\n"
              << std::flush;
    // A signal that came while the execution was fetched ends the sweep after this run's line was
    // printed, again with no summary.
    if (InterruptRequested) {
      std::cerr << "Interrupted after run " << nnn << ".\n";
      return 130;
    }
  }
  const fs::path summary_path = context.outDir / "summary.json";
  WriteTextFile(summary_path, Indented(summary, 2));
  std::size_t passed = 0;
  // Every entry has a boolean "passed" from RunSweep itself, so get<bool> cannot meet another
  // type.
  for (const ordered_json& entry : summary) passed += entry["passed"].get<bool>() ? 1 : 0;
  std::cout << passed << "/" << summary.size() << " runs passed. Summary: " << summary_path.string()
            << "\n";
  return 0;
}

int SweepCommand(const std::vector<std::string>& args) {
  SweepOptions options;
  bool help = false;
  if (const int status = ReadSweepWords(args, options, help); status != 0) return status;
  if (help) {
    std::cout << kSweepUsage;
    return 0;
  }
  try {
    const SweepPlan plan = ReadSweepPlan(options.plan);
    std::unique_ptr<CliConnection> connection;
    std::string env_file;
    try {
      connection = std::make_unique<CliConnection>(options.connect);
      env_file = connection->EnvFile();
    } catch (const std::exception& error) {
      // Without a connection only a dry run can go on, and only when its base is not "current",
      // which needs the Workspace's documents.
      if (!options.dryRun || plan.base == "current") throw;
      std::cerr << "note: not connected (" << PrintableText(error.what())
                << ") - names aren't checked against the latest execution.\n";
      env_file = LoadProjectEnvFile(options.connect.envFile);
    }
    // The project root is the folder of the .env in use; an empty env_file means none was found,
    // so the current directory is used.
    const fs::path project_root =
        env_file.empty() ? fs::current_path() : fs::absolute(env_file).parent_path();
    fs::path binary = plan.binary;
    // An absolute binary is kept as is; a relative one is taken from the project root, not from
    // the current directory.
    if (!binary.empty() && !binary.has_root_directory()) binary = project_root / binary;
    std::error_code unknown;  // a program that cannot be looked at is not found
    // A dry run needs no program, so a missing binary is not an error for it.
    if (!options.dryRun && (plan.binary.empty() || !fs::is_regular_file(binary, unknown))) {
      throw std::runtime_error("Simulation binary not found: " + binary.string() +
                               " (build it first)");
    }
    const fs::path out_dir = fs::absolute(options.outDir);
    // The out-dir is emptied before any Workspace query, in a dry run too.
    PrepareOutDir(out_dir);

    bool saved_pending = false;
    ordered_json pending;
    // A 404 means nothing is pending; any other failure ends the sweep before a run could replace
    // those inputs.
    if (connection && (!options.dryRun || plan.base == "current")) {
      QueryResult result = connection->PendingInputs(plan.simulation);
      if (result.error.empty()) {
        pending = std::move(result.value);
        WriteTextFile(out_dir / "pending-before.json", Indented(pending, 4));
        std::cout << "Note: '" << PrintableText(plan.simulation)
                  << "' already had inputs pending; they'll be re-posted after the sweep.\n";
        saved_pending = true;
      } else if (result.status != 404) {
        throw std::runtime_error("Could not read the pending inputs of '" + plan.simulation +
                                 "': " + result.error + " " + result.value.dump());
      }
    }
    bool has_latest = false;
    ordered_json latest;
    // A failed query is taken as no previous execution: it only changes the base and the name
    // check.
    if (connection) {
      QueryResult result = connection->LatestExecution(plan.simulation);
      if (result.error.empty()) {
        latest = std::move(result.value);
        has_latest = true;
      }
    }
    ordered_json current;
    if (plan.base == "current") {
      // Pending inputs come before the latest execution, as they are what the next run would have
      // used.
      if (saved_pending) {
        current = pending;
      } else if (has_latest) {
        current = latest;
        std::cout << "Base: the latest execution's recorded inputs/parameters.\n";
      } else {
        std::cout << "Base: defaults (no pending document and no previous execution).\n";
      }
    }
    const std::vector<PlanRun> runs =
        ExpandPlan(plan, BaseDocument(plan, current), CurrentTimestamp());
    const fs::path runs_dir = out_dir / RunsDir();
    for (const PlanRun& run : runs) {
      const std::string nnn = RunNumberText(run.number);
      WriteTextFile(runs_dir / (nnn + ".json"), Indented(run.document, 2));
      WriteTextFile(runs_dir / (nnn + ".meta.json"), Indented(RunMetaDocument(run), 2));
    }
    std::cout << runs.size() << " run(s) prepared in " << runs_dir.string() << "\n";
    // Names are checked only against a latest execution; without a connection no note is printed
    // at all.
    if (has_latest) {
      const std::vector<std::string> unread = UnreadPlanNames(runs, latest);
      if (!unread.empty()) {
        std::cerr
            << "WARNING: not read by the latest execution of this simulation - check for typos:";
        for (const std::string& name : unread) std::cerr << "\n  " << PrintableText(name);
        std::cerr << "\n";
      }
    } else if (connection) {
      std::cerr << "note: no previous execution to check names against - verify them against the "
                   "source.\n";
    }
    // A dry run ends before signals are caught and before the binary is fingerprinted.
    if (options.dryRun) {
      for (const PlanRun& run : runs)
        std::cout << RunNumberText(run.number) << "  " << PrintableText(run.name) << "\n";
      std::cout << "Dry run - nothing executed.\n";
      return 0;
    }

    // A signal that was ignored when the tool started (a background job of a
    // script ignores SIGINT) stays ignored: the sweep, and through the runner
    // its program, are as immune to it as they would have been.
    for (const int signal : {SIGINT, SIGTERM}) CatchUnlessIgnored(signal, OnInterruptSignal);
    // The context borrows the connection and the plan, which live until SweepCommand returns.
    SweepContext context;
    context.connection = connection.get();
    context.plan = &plan;
    context.binary = binary;
    context.projectRoot = project_root;
    context.outDir = out_dir;
    context.timeoutSeconds = options.timeoutSeconds;
    context.fingerprint = FingerprintOfFile(binary.string());
    std::cout << "Binary fingerprint: " << context.fingerprint << "\n";

    int result;
    try {
      result = RunSweep(context, runs);
    } catch (const std::exception& error) {
      std::cerr << PrintableText(error.what()) << "\n";
      result = 1;
    }
    // Runs after RunSweep whatever it returned, 130 for an interrupt included; a failed re-post
    // only warns and leaves the status as it was.
    if (saved_pending) {
      std::cout << "Re-posting the inputs that were pending before the sweep ...\n";
      if (!connection->SetPendingInputs(plan.simulation, pending).error.empty()) {
        std::cerr << "WARNING: re-post failed - post " << (out_dir / "pending-before.json").string()
                  << " manually.\n";
      }
    }
    return result;
  } catch (const std::exception& error) {
    std::cerr << PrintableText(error.what()) << "\n";
    return 1;
  }
}

}  // namespace KestravaBase
