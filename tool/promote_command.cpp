/*
 * Carries out the promote command. PromoteCommand reads the words, the inputs file, the program's
 * fingerprint and any --compare document, and returns 2 before anything runs if one of them is
 * unusable. RunAndVerify then runs the program with its output sent to a private log. It scans
 * that log for the submitted simulation and execution id, fetches that execution, and compares it
 * with the posted inputs and, with --compare, with the local results. PrivateLog and StopSignals
 * are scoped objects that own the log folder and the signal handlers for one run. The verdict JSON
 * goes to standard output; everything else goes to standard error.
 */
#include "tool/promote_command.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "model/plans/comparison.h"
#include "tool/child_runner.h"
#include "tool/cli_connection.h"
#include "tool/command_words.h"
#include "tool/local_comparison.h"
#include "tool/log_scanner.h"
#include "tool/printable_text.h"
#include "tool/signal_relay.h"
#include "tool/text_file.h"
#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;

const char kPromoteUsage[] =
    "Usage: kestrava-tool promote <binary> <inputs.json> [--compare <results.json>] [--timeout "
    "<seconds>]\n"
    "                             [--workspace <id>] [--env <file>]\n"
    "  Runs <binary> --inputs <inputs.json>, which submits its execution, and checks that the\n"
    "  execution used every value in <inputs.json>.\n"
    "  --compare <results.json>  also check that it reproduced a local run's results (--results)\n"
    "  --timeout <s>             stop the run after this many seconds\n"
    "Exits with 0 when the run was recorded and verified (whether it passed or failed), else 1.\n";

struct PromoteOptions {
  std::string program;
  std::string inputs;
  std::string compare;
  // Stays 0 when no --timeout is given.
  int timeoutSeconds = 0;
  ConnectOptions connect;
};

// -1 when the words were read into `options`, else the exit status.
int ReadPromoteWords(const std::vector<std::string>& args, PromoteOptions& options) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool has_value = i + 1 < args.size();
    // Options and their values may appear anywhere around the two positional words.
    if ((word == "--workspace" || word == "--env" || word == "--compare") && has_value) {
      std::string& value = word == "--workspace" ? options.connect.workspace
                           : word == "--env"     ? options.connect.envFile
                                                 : options.compare;
      value = args[++i];
    } else if (word == "--timeout" && has_value && AllDigits(args[i + 1])) {
      const auto seconds = DecimalWord(args[i + 1]);
      // DecimalWord fails past 64 bits and the cast check bounds the value by int. Both
      // 99999999999999999999 and 3000000000 are refused.
      if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        std::cerr << "--timeout " << args[i + 1] << " is too many seconds\n" << kPromoteUsage;
        return 2;
      }
      options.timeoutSeconds = static_cast<int>(*seconds);
      ++i;
    } else if (word == "-h" || word == "--help") {
      std::cout << kPromoteUsage;
      return 0;
    } else if (word.compare(0, 2, "--") == 0) {
      std::cerr << "Unknown or incomplete option " << word << "\n" << kPromoteUsage;
      return 2;
    } else {
      positional.push_back(word);
    }
  }
  // Exactly two bare words, the program and the inputs file, are needed; a third is a usage error.
  if (positional.size() != 2) {
    std::cerr << kPromoteUsage;
    return 2;
  }
  options.program = positional[0];
  options.inputs = positional[1];
  return -1;
}

fs::path TemporaryDirectory() {
  std::string directory = "/tmp";
  // Only the first variable that is present is used; later ones and /tmp are not tried.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (getenv(name) != nullptr) {
      directory = GetEnv(name);
      break;
    }
  }
  std::error_code unknown;  // a folder that cannot be looked at is no folder to use
  // With an error_code, is_directory returns false instead of throwing, so a missing or unreadable
  // folder ends up at this error.
  if (!fs::is_directory(directory, unknown)) {
    throw std::runtime_error("The temporary directory " + directory + " is not an existing folder");
  }
  return directory;
}

// The run's log: in a folder of its own that only this user can enter, made
// fresh for this run, so that no other local user can read the program's
// output or plant a link in its place; removed with its folder.
class PrivateLog {
 public:
  explicit PrivateLog(std::uint64_t fingerprint) {
    std::string pattern = (TemporaryDirectory() / "kestrava-promote.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("Cannot create a private folder for the run's log in " + pattern +
                               ": " + std::strerror(errno));
    }
    directory_ = pattern;
    // Fingerprint 42 gives kestrava-promote-42.log inside the new folder.
    path_ = directory_ / ("kestrava-promote-" + std::to_string(fingerprint) + ".log");
    const int file = OpenToolFile(path_, 0600, true);
    if (file < 0) {
      const int error = errno;
      // A destructor does not run for a constructor that throws, so the folder is removed here.
      Remove();
      throw std::runtime_error("Cannot create " + path_.string() + ": " + std::strerror(error));
    }
    // The file is only created here; its path is what is handed on.
    close(file);
  }
  ~PrivateLog() { Remove(); }
  PrivateLog(const PrivateLog&) = delete;
  PrivateLog& operator=(const PrivateLog&) = delete;

  const fs::path& Path() const { return path_; }

  // Scans the log piece by piece, echoing each piece to `echo`, then removes
  // it and its folder; a failed removal throws.
  void Take(LogScanner& scanner, std::ostream& echo) {
    ScanLogFile(path_, scanner, &echo);
    echo.flush();
    // Without an error_code, fs::remove throws on failure. The folder can only be removed once it
    // is empty, so the file goes first.
    fs::remove(path_);
    fs::remove(directory_);
    // Clearing directory_ turns the destructor's Remove into a no-op.
    directory_.clear();
  }

 private:
  void Remove() {
    if (directory_.empty()) return;
    std::error_code ignored;
    // Errors are ignored because Remove runs from the destructor and from a failing constructor.
    fs::remove_all(directory_, ignored);
    directory_.clear();
  }

  fs::path directory_;
  fs::path path_;
};

// The signal that asked the tool to stop while the program ran; 0 for none.
volatile std::sig_atomic_t StopSignal = 0;
// The handler only stores the number, as a signal handler may safely write nothing but a volatile
// sig_atomic_t.
void OnStopSignal(int signal) { StopSignal = signal; }

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught (unless they
// were ignored), so that the runner passes them on to the program and the
// tool waits for it. Afterwards the tool ends by the signal as it would have
// at once, once the run's log is shown and removed.
class StopSignals {
 public:
  StopSignals() {
    // The previous actions are saved so that Restore can put them back.
    for (int i = 0; i < kCount; ++i) CatchUnlessIgnored(kSignals[i], OnStopSignal, &previous_[i]);
  }
  ~StopSignals() { Restore(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void Restore() {
    // Restore is called early in RunAndVerify and again from the destructor; the flag makes the
    // second call do nothing.
    if (restored_) return;
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    restored_ = true;
  }

 private:
  static constexpr int kCount = 4;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous_[kCount] {};
  bool restored_ = false;
};

// The recorded fingerprint of a local results document; null when it has
// none (also when its "parameters" is not an object).
ordered_json RecordedFingerprint(const ordered_json& local) {
  // A missing "parameters" reads as an empty object, which yields null below.
  const ordered_json parameters = local.value("parameters", ordered_json::object());
  if (!parameters.is_object()) return nullptr;
  return parameters.value("Kestrava.BinaryFingerprint", ordered_json());
}

int RunAndVerify(const PromoteOptions& options, const fs::path& inputs_path,
                 const ordered_json& inputs, const ordered_json& local, std::uint64_t fingerprint) {
  // Built before the program runs, so anything it throws ends promote before anything is started.
  CliConnection connection(options.connect);
  PrivateLog log(fingerprint);
  // Signals are caught only around RunChild, which also receives &StopSignal.
  StopSignals stop_signals;
  const ChildResult child =
      RunChild(options.program, "", log.Path().string(), options.timeoutSeconds,
               {"--inputs", inputs_path.string()}, &StopSignal);
  // The previous actions are back in place before the log is scanned and echoed.
  stop_signals.Restore();
  // Keeps the values of the last "Kestrava.Simulation: " and "Execution: " lines, and whether
  // "Kestrava workspace:" appeared anywhere.
  LogScanner scanner({"Kestrava.Simulation", "Execution"}, {"Kestrava workspace:"});
  // The program's output is shown on standard error before any early return below, even when the
  // run failed.
  log.Take(scanner, std::cerr);
  if (StopSignal != 0) EndBySignal(StopSignal);
  if (!child.error.empty()) {
    std::cerr << child.error << "\n";
    return 1;
  }
  const std::string simulation = scanner.Value("Kestrava.Simulation");
  const std::string execution_id = scanner.Value("Execution");
  // If the "Kestrava workspace:" marker appeared anywhere, the run counts as no submission even
  // when both values were found.
  if (simulation.empty() || execution_id.empty() || scanner.Seen("Kestrava workspace:")) {
    std::cerr << "The run submitted no execution (exit code " << child.exitCode
              << "), so nothing was promoted.\n";
    return 1;
  }
  const QueryResult fetched = connection.GetExecution(simulation, execution_id);
  if (!fetched.error.empty() || !fetched.value.is_object()) {
    // The ids and the error are passed through PrintableText because they come from the program's
    // log or the Workspace.
    std::cerr << "Cannot read execution " << PrintableText(execution_id) << ": "
              << PrintableText(fetched.error) << "\n";
    return 1;
  }
  const std::vector<std::string> differences = ComparePostedWithRead(inputs, fetched.value);
  ordered_json verdict = ordered_json::object();
  verdict["simulation"] = simulation;
  verdict["executionId"] = execution_id;
  verdict["fingerprint"] = fingerprint;
  verdict["exitCode"] = child.exitCode;
  // "passed" reflects only the program's exit code. The exit status below depends on the
  // comparisons, not on it.
  verdict["passed"] = child.exitCode == 0;
  verdict["applied"] = differences.empty();
  verdict["differences"] = differences;
  bool ok = differences.empty();
  if (!options.compare.empty()) {
    std::vector<std::string> local_differences;
    // Four sections in a fixed order, with their lines joined: the inputs and results series, then
    // the verification and requirements objects.
    for (const auto& part : {CompareSeriesSection(local, fetched.value, "inputs"),
                             CompareSeriesSection(local, fetched.value, "results"),
                             CompareObjectSection(local, fetched.value, "verification"),
                             CompareObjectSection(local, fetched.value, "requirements")}) {
      local_differences.insert(local_differences.end(), part.begin(), part.end());
    }
    verdict["matchesLocal"] = local_differences.empty();
    verdict["localDifferences"] = local_differences;
    ok = ok && local_differences.empty();
  }
  std::cout << verdict.dump(4) << "\n";
  return ok ? 0 : 1;
}

}  // namespace

int PromoteCommand(const std::vector<std::string>& args) {
  PromoteOptions options;
  // A status of 0 (help) or 2 (usage) is returned at once; -1 means go on.
  if (const int status = ReadPromoteWords(args, options); status >= 0) return status;

  // A current folder that cannot be found leaves the inputs unreadable.
  std::error_code unknown;
  // An absolute path is what is passed with --inputs, so it names the same file whatever folder
  // the program runs in.
  const fs::path inputs_path = fs::absolute(options.inputs, unknown);
  // An empty inputs word or a failed absolute() gives the discarded value, which fails the object
  // check below.
  const ordered_json inputs = options.inputs.empty() || unknown
                                  ? ordered_json(ordered_json::value_t::discarded)
                                  : ReadJsonFile(inputs_path.string());
  // The program is checked before the inputs' type, so a bad program is reported first.
  const std::uint64_t fingerprint = FingerprintOfFile(options.program);
  if (fingerprint == 0) {
    std::cerr << options.program << " is not a readable file\n";
    return 2;
  }
  if (!inputs.is_object()) {
    std::cerr << options.inputs << " is missing or not a JSON object\n";
    return 2;
  }
  ordered_json local;
  if (!options.compare.empty()) {
    local = ReadJsonFile(options.compare);
    if (!local.is_object()) {
      std::cerr << options.compare << " is missing or not a JSON object\n";
      return 2;
    }
    const ordered_json recorded = RecordedFingerprint(local);
    // Compared as JSON values: the recorded value must be the same number. A string such as "42",
    // or null for a missing value, never matches.
    if (recorded != ordered_json(fingerprint)) {
      std::cerr << options.compare << " was written by another build (Kestrava.BinaryFingerprint "
                << recorded.dump() << ", " << options.program << " is " << fingerprint
                << "): run it locally again first\n";
      // Returns 1 rather than the 2 of the refusals above.
      return 1;
    }
  }
  try {
    // An exception from connecting, making the log or running the program ends with its message
    // and status 1.
    return RunAndVerify(options, inputs_path, inputs, local, fingerprint);
  } catch (const std::exception& error) {
    std::cerr << PrintableText(error.what()) << "\n";
    return 1;
  }
}

}  // namespace KestravaBase
