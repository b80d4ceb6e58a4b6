#pragma once
// Run plans for `kestrava-tool sweep`: one JSON file that describes a family
// of runs of one simulation.
//
//   {
//     "simulation": "heated-room",            // required: the simulation every run must run
//     "binary": "build/examples/heated_room", // the program, relative to the project root
//     "base": "defaults",                     // "defaults" (also when absent), "current"
//                                             // (the pending inputs or the latest execution),
//                                             // or an inputs document of its own
//     "parameters": {"set_point_c": [19, 21]}, // grid form: every combination of the values
//     "inputs": {                             //   and of the named variants of each input
//       "outside_temperature_c": {"cold": {"x": [0], "y": [-5]}, "mild": {"x": [0], "y": [10]}}
//     }
//   }
//
// or, in place of the grid, an explicit list:
//
//     "runs": [{"name": "cold night", "parameters": {"set_point_c": 19},
//               "inputs": {"outside_temperature_c": {"x": [0, 3600000], "y": [2, -4]}}}]
//
// A plan uses one form or the other. The first grid parameter varies slowest;
// grid runs are named after their choices
// ("set_point_c=19, outside_temperature_c=cold"),
// listed runs after their "name" or as "run <n>". Each run's inputs document
// is the base's "inputs" and "parameters" with the run's own values put in:
// a run's series replaces every base series of its label. A plan may expand
// to at most 100000 runs.
#include <string>

#include <nlohmann/json.hpp>

namespace KestravaBase {

// A plan as read from its file.
struct SweepPlan {
  nlohmann::ordered_json document;  // the whole file, members in file order
  std::string simulation;           // "simulation"
  std::string binary;               // "binary"; "" when absent or not a string
  std::string base;                 // "defaults", "current" or "inline"
};

// One run of an expanded plan.
struct PlanRun {
  int number = 0;  // 1-based, in expansion order
  std::string name;
  nlohmann::ordered_json parameters;  // the run's own values, name -> value
  nlohmann::ordered_json inputs;      // the run's own series, label -> {"x", "y"}
  nlohmann::ordered_json variants;    // grid runs: label -> chosen variant; else {}
  nlohmann::ordered_json document;    // {"inputs", "parameters", "executionTime"}
};

}  // namespace KestravaBase
