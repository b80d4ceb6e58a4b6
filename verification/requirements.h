#pragma once
// Requirements: the requirement IDs a simulation's run verifies, and the
// shared requirements file that collects the latest run of every simulation
// writing to it.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// One requirement ID in one run.
struct Requirement {
  // Declared outside a step: it concerns the whole run.
  bool whole_run = false;
  // Declarations made inside steps.
  std::int64_t steps = 0;
  // Step times (s) of the first and the latest declaration inside a step;
  // meaningful only when steps > 0.
  double from_s = 0;
  double to_s = 0;
};

class Requirements {
 public:
  // How long WriteFile waits for another process's lock on the file before it
  // gives up (and reports that it could not write).
  static constexpr std::chrono::milliseconds kLockWait{10000};

  // Records one declaration of `id`, at now_s when in_step. A whole-run
  // declaration made before the first run holds for every run. Refuses an
  // empty id: std::invalid_argument "a requirement needs an ID".
  void Declare(const std::string& id, bool in_step, double now_s);
  // Starts a run from the declarations made before the first run.
  void BeginRun();

  // {id: {"from_s", "steps", "to_s", "whole_run"}} of the current run;
  // from_s and to_s are null without step declarations.
  json ToJson() const;

  // How WriteFile parses the file's text: the parse of JSON text from
  // outside, which returns a discarded value for text it refuses (malformed,
  // or nested too deeply to handle safely). The file is shared with other
  // programs, so it gets the same limits as every other outside text.
  using JsonReader = json (*)(const std::string& text);

  // Merges the current run into the file at path under `simulation`,
  // replacing that simulation's entry and keeping the others; an unreadable
  // or malformed file (as `read` judges it) is replaced. Writes a new
  // temporary file beside path (created exclusively, so a link planted there
  // is never followed) and renames it onto path, under an advisory lock on
  // path + ".lock" so writers in different processes lose nothing. Returns ""
  // on success, else the error text; the file then keeps its previous content
  // and no temporary file is left. Throws only the JSON library's error for
  // text that is not UTF-8.
  std::string WriteFile(const std::string& path, const std::string& simulation,
                        const std::string& time, bool passed, JsonReader read) const {
    return WriteFile(path, simulation, time, passed, read, kLockWait);
  }
  std::string WriteFile(const std::string& path, const std::string& simulation,
                        const std::string& time, bool passed, JsonReader read,
                        std::chrono::milliseconds lock_wait) const;

  // The current run's requirements by ID.
  const std::map<std::string, Requirement>& Current() const { return current_; }

 private:
  std::map<std::string, Requirement> current_;
  // Declared before the first run; every run starts from a copy.
  std::map<std::string, Requirement> baseline_;
  bool started_ = false;
};

}  // namespace KestravaBase
