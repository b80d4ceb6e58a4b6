#pragma once
// RuleResult: the end-of-run record of one rule, its JSON and its report line.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/json_types.h"
#include "verification/metrics.h"
#include "verification/verification.h"

namespace KestravaBase {

// "Kestrava.Verify.": starts the per-rule output names and report lines.
extern const std::string VerifyOutputPrefix;

struct RuleResult {
  // name and kind from the rule, a copy of its violation intervals, no
  // margins, empty metrics, error false.
  RuleResult(const Verification::Rule& rule, bool pass, std::string explanation);

  // {"explanation", "kind", "margins", "metrics", "pass", "status",
  // "violations"}; non-finite margins and interval ends are null, "status" is
  // "error", "pass" or "fail".
  json ToJson() const;

  std::string name;
  std::string kind;
  bool pass;
  // The rule was not judged (its signal was never found); pass is then false.
  bool error = false;
  // Named margins, in seconds or the signal's unit.
  std::map<std::string, double> margins;
  // Named figures, filled by the kind.
  Metrics metrics;
  std::vector<Interval> violations;
  // One sentence for people.
  std::string explanation;
};

// "ERROR ", "PASS " or "FAIL " followed by the explanation.
std::string SummaryLine(const RuleResult& result);

}  // namespace KestravaBase
