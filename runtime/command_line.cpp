#include "runtime/command_line.h"

#include <fstream>
#include <iostream>
#include <iterator>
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

json CommandLine::ReadInputs() const {
  const std::string label = "--inputs " + inputs;
  std::string text;
  if (inputs == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(inputs, std::ios::binary);
    if (!in) throw std::runtime_error(label + ": cannot read the file");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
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
  if (results == "-") {
    std::cout << text << "\n" << std::flush;
    return;
  }
  std::ofstream out(results, std::ios::binary | std::ios::trunc);
  if (out) out << text << "\n";
  if (out) out.close();
  if (!out) throw std::runtime_error("--results " + results + ": cannot write the file");
}

}  // namespace KestravaBase
