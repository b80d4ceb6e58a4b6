/*
 * Checks RuleResult, the record built from one rule, a verdict and an explanation. The constructor
 * copies the rule's name, kind and violation intervals. ToJson writes every field with sorted
 * keys, writes non-finite numbers as null, and adds a status worked out from pass and error.
 * SummaryLine puts that status in upper case before the explanation. NeverRecorded yields an error
 * record for a signal that never appeared. Each test declares a probe rule through DeclareProbe in
 * a Verification registry of its own.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "rule_script.h"
#include "support/probe_rules.h"
#include "verification/rule_result.h"

namespace KestravaBase {
namespace {

using testing_rules::DeclareProbe;
using testing_rules::ProbeSignalRule;

using rule_script::kInf;

// The Violate after construction must not reach the record: one interval left means the
// constructor copied the rule's violations. pass and explanation come from the arguments, error
// starts false, and margins and metrics start empty.
TEST(RuleResultTest, RecordTakesNameKindAndACopyOfTheIntervals) {
  Verification registry;
  ProbeSignalRule& rule = DeclareProbe(registry, "r", "x", "");
  rule.Violate(1, 2);
  RuleResult result(rule, false, "why");
  rule.Violate(3, 4);
  EXPECT_EQ(result.name, "r");
  EXPECT_EQ(result.kind, "probe");
  EXPECT_FALSE(result.pass);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.margins.empty());
  EXPECT_TRUE(result.metrics.empty());
  ASSERT_EQ(result.violations.size(), 1u);
  EXPECT_EQ(result.explanation, "why");
}

TEST(RuleResultTest, JsonWritesNonFiniteNumbersAsNull) {
  Verification registry;
  ProbeSignalRule& rule = DeclareProbe(registry, "r", "x", "");
  rule.Violate(1.5, kInf);
  rule.Violate(std::nan(""), 2);
  RuleResult result(rule, false, "failed");
  result.margins = {{"b", 0.5}, {"a", kInf}, {"c", std::nan("")}};
  result.metrics["count"] = 3;
  // The largest std::uint64_t must print with all its digits, so metrics hold integers as integers
  // and never pass them through a double.
  result.metrics["big"] = std::uint64_t{18446744073709551615u};
  result.metrics["below"] = -2;
  result.metrics["ratio"] = 2.0;
  result.metrics["signal"] = "x";
  result.metrics["unknown"] = nullptr;
  result.metrics["nan"] = std::nan("");
  EXPECT_EQ(result.ToJson().dump(),
            R"({"explanation":"failed","kind":"probe","margins":{"a":null,"b":0.5,"c":null},)"
            R"("metrics":{"below":-2,"big":18446744073709551615,"count":3,"nan":null,"ratio":2.0,)"
            R"("signal":"x","unknown":null},"pass":false,"status":"fail",)"
            R"("violations":[[1.5,null],[null,2.0]]})");
}

// status comes from both flags: error with pass false gives "error", and otherwise pass picks
// "pass" or "fail". SummaryLine gives that word in upper case, a space, then the explanation.
TEST(RuleResultTest, StatusAndSummaryLine) {
  Verification registry;
  ProbeSignalRule& rule = DeclareProbe(registry, "r", "x", "");
  const struct {
    bool pass;
    bool error;
    const char* status;
    const char* line;
  } cases[] = {
      {true, false, "pass", "PASS text"},
      {false, false, "fail", "FAIL text"},
      {false, true, "error", "ERROR text"},
  };
  for (const auto& c : cases) {
    RuleResult result(rule, c.pass, "text");
    // error is not a constructor argument, so it is set afterwards; ToJson and SummaryLine read it
    // when they are called.
    result.error = c.error;
    EXPECT_EQ(result.ToJson()["status"], c.status);
    EXPECT_EQ(SummaryLine(result), c.line);
  }
}

// NeverRecorded drops the interval recorded by Violate. Its explanation names the rule's signal
// ("flow"), not its name ("r"), and the record is an error that does not pass.
TEST(RuleResultTest, NeverRecordedIsAnErrorWithoutViolations) {
  Verification registry;
  ProbeSignalRule& rule = DeclareProbe(registry, "r", "flow", "");
  rule.Violate(1, 2);
  const RuleResult result = rule.NeverRecorded();
  EXPECT_TRUE(result.error);
  EXPECT_FALSE(result.pass);
  EXPECT_EQ(result.explanation, "signal 'flow' was never recorded");
  EXPECT_EQ(result.ToJson().dump(),
            R"({"explanation":"signal 'flow' was never recorded","kind":"probe","margins":{},)"
            R"("metrics":{},"pass":false,"status":"error","violations":[]})");
  EXPECT_EQ(SummaryLine(result), "ERROR signal 'flow' was never recorded");
}

TEST(RuleResultTest, OutputPrefix) { EXPECT_EQ(VerifyOutputPrefix, "Kestrava.Verify."); }

}  // namespace
}  // namespace KestravaBase
