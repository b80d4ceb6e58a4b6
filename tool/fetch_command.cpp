/*
 * Carries out the fetch command in a fixed order. FetchCommand first separates options from words,
 * and WordsFitAForm checks the words against the usage forms. Work that needs no connection comes
 * next: the set-inputs file is read and parsed, and a program word is turned into a fingerprint.
 * The fingerprint form ends there. Otherwise a CliConnection is built, RunQuery makes the one call
 * that matches the first word, and PrintQueryResult prints the reply. RunQuery reads words at
 * fixed positions without checks, so it relies on WordsFitAForm having passed.
 */
#include "tool/fetch_command.h"

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "model/json_nesting.h"
#include "tool/cli_connection.h"
#include "tool/command_words.h"
#include "tool/printable_text.h"

namespace KestravaBase {
namespace {

const char kFetchUsage[] =
    "Usage: kestrava-tool fetch [--workspace <id>] [--env <file>] [command]\n"
    "  (none)                               list your simulations\n"
    "  <simulation>                         latest execution of a simulation\n"
    "  executions <simulation>              execution history\n"
    "  execution <simulation> <id>          one execution\n"
    "  inputs <simulation>                  inputs/parameters pending for the next execution\n"
    "  set-inputs <simulation> <file.json>  replace that pending document\n"
    "  delete <simulation> --yes            delete the simulation with all its executions "
    "(irreversible)\n"
    "  fingerprint <file>                   Kestrava.BinaryFingerprint of a built simulation (no "
    "login)\n"
    "  runs <simulation> <binary>           number of executions run by that binary\n"
    "  run <simulation> <binary> <index>    its index-th execution, oldest first from 0\n"
    "<binary> is a fingerprint or the path of a built simulation.\n";

// Status 2 marks a usage error, and the usage then goes to standard error, unlike --help.
int UsageError() {
  std::cerr << kFetchUsage;
  return 2;
}

// These words select a form. A lone keyword is refused, so "fetch inputs" without a simulation is
// a usage error rather than a query for a simulation named inputs.
bool IsKeyword(const std::string& word) {
  for (const char* keyword : {"executions", "execution", "inputs", "set-inputs", "delete",
                              "fingerprint", "runs", "run"}) {
    if (word == keyword) return true;
  }
  return false;
}

// Whether the words form one of the command's forms.
bool WordsFitAForm(const std::vector<std::string>& words) {
  if (words.empty()) return true;
  const std::string& first = words[0];
  const std::size_t count = words.size();
  // An empty argument names no simulation, so it fits no form.
  if (first.empty()) return false;
  if (first == "executions" || first == "inputs" || first == "fingerprint") return count == 2;
  if (first == "execution" || first == "set-inputs" || first == "runs") return count == 3;
  if (first == "delete") return count == 3 && words[2] == "--yes";
  // Here the index only has to be digits; whether it fits 64 bits is checked later, in RunQuery.
  if (first == "run") return count == 4 && AllDigits(words[3]);
  // Any other single word is a simulation name: ["demo"] fits, ["demo", "x"] does not.
  return count == 1 && !IsKeyword(first);
}

// The fingerprint a program word stands for: the number itself for a word of
// digits, else the fingerprint of the file it names. 0 with the message
// printed when it is neither.
std::uint64_t ProgramFingerprint(const std::string& word) {
  // A word of digits is always read as a fingerprint, never as a file name, so a file named 123
  // has to be given as ./123.
  if (AllDigits(word)) {
    const auto number = DecimalWord(word);
    if (!number) {
      std::cerr << word << " is too large for a fingerprint (at most 18446744073709551615)\n";
      return 0;
    }
    // A zero fingerprint falls through to the shared message, because 0 is the failure value.
    if (*number != 0) return *number;
  } else {
    const std::uint64_t fingerprint = FingerprintOfFile(word);
    // A 0 from FingerprintOfFile is treated as an unreadable file.
    if (fingerprint != 0) return fingerprint;
  }
  std::cerr << word << " is neither a fingerprint nor a readable file\n";
  return 0;
}

// Expects words that passed WordsFitAForm. `document` is used only by set-inputs and `fingerprint`
// only by runs and run.
QueryResult RunQuery(CliConnection& connection, const std::vector<std::string>& words,
                     const ordered_json& document, std::uint64_t fingerprint) {
  if (words.empty()) return connection.ListSimulations();
  const std::string& form = words[0];
  if (form == "executions") return connection.ListExecutions(words[1]);
  if (form == "execution") return connection.GetExecution(words[1], words[2]);
  if (form == "inputs") return connection.PendingInputs(words[1]);
  if (form == "set-inputs") return connection.SetPendingInputs(words[1], document);
  if (form == "delete") return connection.DeleteSimulation(words[1]);
  if (form == "runs") return connection.RunCount(words[1], fingerprint);
  if (form == "run") {
    const auto index = DecimalWord(words[3]);
    // This throw reaches FetchCommand's catch, which prints the message and returns status 1.
    if (!index) throw std::runtime_error(words[3] + " is too large for an index");
    return connection.RunExecution(words[1], fingerprint, *index);
  }
  // No keyword matched, so the single word is a simulation name.
  return connection.LatestExecution(form);
}

}  // namespace

int PrintQueryResult(const QueryResult& result) {
  if (result.value.is_string()) {
    std::cout << PrintableText(result.value.get<std::string>()) << "\n";
  } else if (!result.value.is_null()) {
    std::cout << result.value.dump(4) << "\n";
  }
  // Standard output is flushed first, so the reply body is written out before any error text.
  std::cout.flush();
  if (result.error.empty()) return 0;
  std::cerr << PrintableText(result.error) << "\n";
  return 1;
}

int FetchCommand(const std::vector<std::string>& args) {
  ConnectOptions options;
  std::vector<std::string> words;
  // Options may appear anywhere among the words, and help wins even after other words.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kFetchUsage;
      return 0;
    }
    // An option given without its value falls through to the error branch and is a usage error.
    if ((arg == "--workspace" || arg == "--env") && i + 1 < args.size()) {
      (arg == "--workspace" ? options.workspace : options.envFile) = args[++i];
    } else if (arg == "--yes" || arg.compare(0, 2, "--") != 0) {
      words.push_back(arg);
    } else {
      std::cerr << "Unknown or incomplete option " << arg << "\n";
      return UsageError();
    }
  }
  if (!WordsFitAForm(words)) return UsageError();

  // A copy that is "" when there are no words, so the comparisons below need no emptiness check.
  const std::string form = words.empty() ? "" : words[0];
  ordered_json document;
  // The file is read before any connection is made, so a bad file exits with 2 before anything
  // reaches the Workspace.
  if (form == "set-inputs") {
    std::ifstream in(words[2], std::ios::binary);
    if (in) document = ParseOutsideOrderedJsonOrDiscarded(in);
    if (!in || document.is_discarded()) {
      std::cerr << words[2] << " is missing or not valid JSON\n";
      return 2;
    }
  }
  std::uint64_t fingerprint = 0;
  // runs and run take the program as their third word; fingerprint takes it as its second.
  if (form == "fingerprint" || form == "runs" || form == "run") {
    fingerprint = ProgramFingerprint(form == "fingerprint" ? words[1] : words[2]);
    // ProgramFingerprint has already printed the reason.
    if (fingerprint == 0) return 2;
  }
  // Answered locally, without building a CliConnection.
  if (form == "fingerprint") {
    ordered_json printed = ordered_json::object();
    printed["fingerprint"] = fingerprint;
    std::cout << printed.dump(4) << "\n";
    return 0;
  }

  // The connection is built inside the try, so anything thrown while connecting or querying ends
  // with its message and status 1.
  try {
    CliConnection connection(options);
    const int status = PrintQueryResult(RunQuery(connection, words, document, fingerprint));
    // Confirmations go to standard error, so standard output holds only the reply.
    if (status == 0 && form == "set-inputs") std::cerr << "Inputs saved for '" << words[1] << "'\n";
    if (status == 0 && form == "delete") std::cerr << "Deleted simulation '" << words[1] << "'\n";
    return status;
  } catch (const std::exception& error) {
    std::cerr << PrintableText(error.what()) << "\n";
    return 1;
  }
}

}  // namespace KestravaBase
