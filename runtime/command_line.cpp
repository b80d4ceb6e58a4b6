#include "runtime/command_line.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "model/inputs_document.h"
#include "workspace/utils/process.h"

namespace KestravaBase {
namespace {

struct Option {
  const char* name;
  std::string CommandLine::*field;
  const char* error;
};

const Option kOptions[] = {
    {"--inputs", &CommandLine::inputs, "--inputs needs a file, or - for stdin"},
    {"--results", &CommandLine::results, "--results needs a file, or - for stdout"},
};

bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Appends what is left in the stream `in` to `text`, however much that is
// (the document the user named is read whole); false on a read error. A file
// stream reports a read error (a folder, an I/O error) by throwing its own
// text, which is not the one the user is given.
bool ReadStreamToEnd(std::streambuf& in, std::string& text) {
  try {
    char buffer[16384];
    for (;;) {
      const std::streamsize got = in.sgetn(buffer, sizeof buffer);
      if (got <= 0) return true;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (const std::exception&) {
    return false;
  }
}

std::string CannotRead(const std::string& label) { return label + ": cannot read the file"; }

// The simulation whose results this process wrote with --results.
struct ResultsOwner {
  std::mutex mutex;
  std::string simulation;
};

ResultsOwner& Owner() {
  static auto* owner = new ResultsOwner;
  return *owner;
}

}  // namespace

CommandLine& CommandLine::Get() {
  static CommandLine* options = new CommandLine(Parse(ReadCommandLine()));
  return *options;
}

CommandLine CommandLine::Parse(const std::vector<std::string>& args) {
  CommandLine parsed;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    for (const Option& option : kOptions) {
      const std::string name = option.name;
      std::string value;
      if (word == name) {
        if (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) value = args[++i];
      } else if (word.compare(0, name.size() + 1, name + "=") == 0) {
        value = word.substr(name.size() + 1);
      } else {
        continue;
      }
      parsed.*option.field = value;
      if (value.empty()) parsed.error = option.error;
      break;
    }
  }
  return parsed;
}

const std::string& CommandLine::StandardInputText(const std::string& label) const {
  StandardInput& kept = *standard_input_;
  std::lock_guard<std::mutex> lock(kept.mutex);
  if (!kept.done) {
    kept.done = true;
    std::streambuf* in = std::cin.rdbuf();
    // Standard input reaches std::cin through the C stream, which reports a
    // read error only through its own error flag.
    std::clearerr(stdin);
    kept.read = in != nullptr && ReadStreamToEnd(*in, kept.text) && !std::ferror(stdin);
    if (!kept.read) kept.text.clear();
  }
  // A failed reading fails every run alike: what is left after it is not
  // the document.
  if (!kept.read) throw std::runtime_error(CannotRead(label));
  // Never changed once read: every run parses it where it is.
  return kept.text;
}

json CommandLine::ReadInputs() const {
  const std::string label = "--inputs " + inputs;
  if (inputs == "-") return ParseInputsDocument(StandardInputText(label), label);
  std::string text;
  std::ifstream in(inputs, std::ios::binary);
  if (!in || !ReadStreamToEnd(*in.rdbuf(), text)) throw std::runtime_error(CannotRead(label));
  return ParseInputsDocument(text, label);
}

void CommandLine::WriteResults(const std::string& simulation, const json& document) const {
  WriteResultsText(simulation, document.dump(4));
}

void CommandLine::WriteResultsText(const std::string& simulation, const std::string& text) const {
  {
    ResultsOwner& owner = Owner();
    std::lock_guard<std::mutex> lock(owner.mutex);
    if (!owner.simulation.empty() && owner.simulation != simulation) {
      throw std::runtime_error("--results " + results + " already holds the execution of '" +
                               owner.simulation +
                               "'; run one simulation per process with --results");
    }
    owner.simulation = simulation;
  }
  const std::string cannot_write = "--results " + results + ": cannot write the file";
  if (results == "-") {
    // Judged by this write alone; a failed one leaves the stream usable for
    // whatever is printed after it.
    std::cout.clear();
    std::cout << text << "\n" << std::flush;
    if (!std::cout) {
      std::cout.clear();
      throw std::runtime_error(cannot_write);
    }
    return;
  }
  std::ofstream out(results, std::ios::binary | std::ios::trunc);
  if (out) out << text << "\n";
  if (out) out.close();
  if (!out) throw std::runtime_error(cannot_write);
}

}  // namespace KestravaBase
