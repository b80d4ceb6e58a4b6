#pragma once
// kestrava-tool sweep: runs a built simulation program once per run of a
// plan, each with its own inputs document, and proves for every run that it
// ran the plan's simulation, submitted an execution and used its values.
//
// <out-dir> receives runs/nnn.json (the run's inputs document),
// runs/nnn.meta.json (its description), runs/nnn.log (the program's output),
// results/nnn.json (the fetched execution), summary.json (only when every run
// went through) and pending-before.json (the simulation's pending inputs,
// saved before the runs and posted back after them).
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrava/tools.h"

namespace KestravaBase {

class CliConnection;

struct SweepContext {
  CliConnection* connection = nullptr;  // never null while RunSweep runs
  const SweepPlan* plan = nullptr;
  std::filesystem::path binary;       // the program, resolved against projectRoot
  std::filesystem::path projectRoot;  // absolute; every run's working directory
  std::filesystem::path outDir;       // absolute
  int timeoutSeconds = 0;             // 0: no limit
  std::uint64_t fingerprint = 0;      // the program's, taken before the first run
};

// `args` are the words after "sweep". Exit status: 0 a complete sweep, a dry
// run or help; 1 a failure or an aborted sweep; 2 a usage error; 130 a sweep
// stopped by SIGINT or SIGTERM. While a run's program runs, the signals a
// terminal sends reach it as well (see RunChild); SIGHUP and SIGQUIT then end
// the sweep as they would have, SIGTSTP stops it after the program.
int SweepCommand(const std::vector<std::string>& args);

// Runs every run in order and writes summary.json when all went through.
// Returns 0, 1 at the first run that fails a check (one message on standard
// error), or 130 when interrupted. Exceptions of what it calls pass through.
int RunSweep(const SweepContext& context, const std::vector<PlanRun>& runs);

// Set to 1 by OnInterruptSignal, the sweep's SIGINT and SIGTERM handler
// (installed before the first run, unless the signal was ignored when the
// tool started); read after a run's program ended and after each run. Never
// reset.
extern volatile std::sig_atomic_t InterruptRequested;
void OnInterruptSignal(int signal);

// "runs", relative to the out-dir.
std::filesystem::path RunsDir();
// The run number zero-padded to three digits ("007", "1000").
std::string RunNumberText(int number);

}  // namespace KestravaBase
