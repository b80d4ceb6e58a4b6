#pragma once
// CommandLine: the two options a simulation program's own command line gives
// the library, read from /proc/self/cmdline once per process:
//
//   --inputs <file> | --inputs=<file>    the inputs document to apply before
//                                        the first step ("-": standard input)
//   --results <file> | --results=<file>  write the results document there
//                                        ("-": standard output) instead of
//                                        submitting the run
//
// Every other word is the program's own business and is ignored. A bad option
// does not fail the parse: it is kept in `error`, and every run refuses to
// start while it is set.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

struct CommandLine {
  std::string inputs;
  std::string results;
  std::string error;

  // The process's options, parsed on the first call (from any thread; a
  // concurrent first call waits) and never changed afterwards.
  static CommandLine& Get();

  // `args` with the program name first. An option whose value is missing —
  // at the end, or followed by a word such as "-x" that looks like an option
  // (a lone "-" is a value) — or empty keeps an empty value and sets `error`
  // to "--inputs needs a file, or - for stdin" or "--results needs a file, or
  // - for stdout"; a later option replaces an earlier value and error.
  static CommandLine Parse(const std::vector<std::string>& args);

  // The document named by `inputs`, read from the file or standard input and
  // checked as an inputs document; std::runtime_error "--inputs <file>: ..."
  // when it cannot be read or is not valid. Standard input can be read only
  // once: its first reading is kept in this record and serves every later
  // run of the process.
  json ReadInputs() const;

  // Writes a results document, indented by 4, to `results` (standard output
  // for "-"), replacing the file. A process writes the results of one
  // simulation only: another simulation's name is refused with "--results
  // <file> already holds the execution of '<first>'; run one simulation per
  // process with --results", and an unwritable file with "--results <file>:
  // cannot write the file".
  void WriteResults(const std::string& simulation, const json& document) const;
  // The same with the document already written as text (its final newline
  // is added here).
  void WriteResultsText(const std::string& simulation, const std::string& text) const;

 private:
  // What standard input gave, once it has been read; shared by the copies of
  // a record, which read from the same process.
  struct StandardInput {
    std::mutex mutex;
    bool done = false;
    bool read = false;  // false: a read error
    std::string text;
  };
  std::shared_ptr<StandardInput> standard_input_ = std::make_shared<StandardInput>();
  // The text of standard input, read on the first call and kept with the
  // record's copies.
  const std::string& StandardInputText(const std::string& label) const;
};

}  // namespace KestravaBase
