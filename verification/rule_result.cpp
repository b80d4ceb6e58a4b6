#include "verification/rule_result.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace KestravaBase {

const std::string VerifyOutputPrefix = "Kestrava.Verify.";

namespace {

nlohmann::json FiniteOrNull(double x) {
  return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr);
}

nlohmann::json MetricJson(const Metric& metric) {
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
  return nullptr;
}

}  // namespace

RuleResult::RuleResult(const Verification::Rule& rule, bool pass, std::string explanation)
    : name(rule.Name()),
      kind(rule.Kind()),
      pass(pass),
      violations(rule.Violations()),
      explanation(std::move(explanation)) {}

nlohmann::json RuleResult::ToJson() const {
  nlohmann::json out = nlohmann::json::object();
  out["explanation"] = explanation;
  out["kind"] = kind;
  nlohmann::json margin_object = nlohmann::json::object();
  for (const auto& margin : margins) margin_object[margin.first] = FiniteOrNull(margin.second);
  out["margins"] = std::move(margin_object);
  nlohmann::json metric_object = nlohmann::json::object();
  for (const auto& metric : metrics) metric_object[metric.first] = MetricJson(metric.second);
  out["metrics"] = std::move(metric_object);
  out["pass"] = pass;
  out["status"] = error ? "error" : (pass ? "pass" : "fail");
  nlohmann::json intervals = nlohmann::json::array();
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
