#pragma once
// ResultsWriter: the results document of a simulation, written straight to
// text from the run's stores — no JSON tree is built for the series, which
// are most of the document.
//
// The text is byte for byte what the JSON library would print for the same
// document: members in name order ("executionTime", "inputs", "parameters",
// "requirements" when declared, "results", "verification" when not empty),
// numbers in the library's own format (doubles shortest round-trip with ".0"
// for whole values, null for NaN and infinities), compact or indented.
// Every path that hands the document out uses it: kv_simulation_results_json,
// the --results file and the submitted body.
//
// Writing has the effects of building the document: the simulation's three
// run parameters ("Kestrava.SimulationTime", "Kestrava.SimulationStepSize",
// "Kestrava.BinaryFingerprint") are set first and stay. A recorded sample
// that is not a number throws the JSON library's type error 302, inputs
// before results, in name and time order; a string that is not valid UTF-8
// throws its type error 316 where the library's printer would.
#include <string>

namespace KestravaBase {

class Simulation;

class ResultsWriter {
 public:
  // Compact text, as handed out through the C interface and submitted.
  static constexpr int kCompact = -1;

  // indent: kCompact, or the number of spaces per level (the --results
  // file uses 4).
  explicit ResultsWriter(int indent = kCompact) : indent_(indent) {}

  // The document of `simulation` as text.
  std::string Write(Simulation& simulation) const;

 private:
  int indent_;
};

// Appends a double as the JSON library prints it.
void AppendJsonDouble(std::string& out, double value);

}  // namespace KestravaBase
