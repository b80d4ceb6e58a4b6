#pragma once
// kestrava-tool promote: runs a built simulation program once with an inputs
// document so that it submits its execution, then checks that the execution
// used every posted value and, with --compare, that it reproduced a local
// run's results document. Prints the verdict:
//
//   {"simulation", "executionId", "fingerprint", "exitCode", "passed",
//    "applied", "differences"[, "matchesLocal", "localDifferences"]}
#include <string>
#include <vector>

namespace KestravaBase {

// `args` are the words after "promote". Exit status: 0 when the execution was
// recorded and verified (whether the simulation passed or not) and for help;
// 1 otherwise; 2 for usage errors and unusable argument files. SIGINT,
// SIGTERM, SIGHUP or SIGQUIT while the program runs is passed on to it (see
// RunChild); once the program ended and its log was shown and removed, the
// tool ends by that signal. SIGTSTP stops the program, then the tool.
int PromoteCommand(const std::vector<std::string>& args);

}  // namespace KestravaBase
