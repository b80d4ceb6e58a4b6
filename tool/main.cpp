// kestrava-tool: works with the Workspace (fetch), runs a built simulation
// program over a plan (sweep) and records a local run verifiably (promote).
#include <iostream>
#include <string>
#include <vector>

#include "tool/fetch_command.h"
#include "tool/promote_command.h"
#include "tool/sweep_command.h"

namespace {

const char kUsage[] =
    "Usage: kestrava-tool <command> [args...]\n"
    "  fetch   query the Workspace API          (kestrava-tool fetch --help)\n"
    "  sweep   run a simulation over a plan      (kestrava-tool sweep --help)\n"
    "  promote record a local run verifiably    (kestrava-tool promote --help)\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
  if (command == "fetch") return KestravaBase::FetchCommand(args);
  if (command == "sweep") return KestravaBase::SweepCommand(args);
  if (command == "promote") return KestravaBase::PromoteCommand(args);
  if (command == "-h" || command == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (!command.empty()) std::cerr << "Unknown command '" << command << "'\n";
  std::cerr << kUsage;
  return 2;
}
