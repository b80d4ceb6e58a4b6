/*
 * Builds each rule's end-of-run record and writes it out as a JSON object or a one-line report.
 * The constructor copies the rule's name, kind and violation intervals, the kind then fills
 * margins and metrics, and ToJson writes every non-finite number as null.
 */
#include "verification/rule_result.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace KestravaBase {

const std::string VerifyOutputPrefix = "Kestrava.Verify.";

namespace {

// JSON has no NaN or infinity, so margins and interval ends that are not finite become null.
json FiniteOrNull(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

json MetricJson(const Metric& metric) {
  switch (metric.kind()) {
    case Metric::Kind::kInteger:
      return metric.Integer();
    case Metric::Kind::kUnsigned:
      return metric.Unsigned();
    case Metric::Kind::kNumber:
      return metric.Number();
    case Metric::Kind::kText:
      return metric.Text();
    case Metric::Kind::kNull:
      break;
  }
  // A null metric, or a kind the switch does not name, is written as JSON null.
  return nullptr;
}

}  // namespace

RuleResult::RuleResult(const Verification::Rule& rule, bool pass, std::string explanation)
    : name(rule.Name()),
      kind(rule.Kind()),
      pass(pass),
      violations(rule.Violations()),
      explanation(std::move(explanation)) {}

json RuleResult::ToJson() const {
  json out = json::object();
  out["explanation"] = explanation;
  out["kind"] = kind;
  json margin_object = json::object();
  for (const auto& margin : margins) margin_object[margin.first] = FiniteOrNull(margin.second);
  out["margins"] = std::move(margin_object);
  json metric_object = json::object();
  for (const auto& metric : metrics) metric_object[metric.first] = MetricJson(metric.second);
  out["metrics"] = std::move(metric_object);
  out["pass"] = pass;
  // error outranks pass: a rule that was never judged reads "error" whatever pass holds.
  out["status"] = error ? "error" : (pass ? "pass" : "fail");
  json intervals = json::array();
  for (const Interval& interval : violations) {
    intervals.push_back({FiniteOrNull(interval.from_s), FiniteOrNull(interval.to_s)});
  }
  out["violations"] = std::move(intervals);
  return out;
}

std::string SummaryLine(const RuleResult& result) {
  const char* word = result.error ? "ERROR " : (result.pass ? "PASS " : "FAIL ");
  return word + result.explanation;
}

}  // namespace KestravaBase
