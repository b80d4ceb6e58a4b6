/*
 * Checks the helpers that compare a posted run document with the execution record a simulation
 * wrote. ValuesMatch decides whether two JSON values agree, with a tolerance taken from the first
 * value only. JsonValueText turns a value into the text used in messages. LabelOr and
 * SeriesValueAt pick a series' label and its value at a time. ComparePostedWithRead uses them to
 * produce one message per differing parameter or input. The tables pin the exact message texts and
 * their order, so any change to wording or ordering shows up here.
 */
#include "model/plans/comparison.h"

#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ordered_json keeps object members in their written order. The compact dumps and the member-order
// cases below depend on that.
ordered_json J(const char* text) { return ordered_json::parse(text); }

// One ValuesMatch case: the two JSON texts, passed in this order, and whether they should match.
struct MatchCase {
  const char* a;
  const char* b;
  bool match;
};

// From the cases, true and false compare as the numbers 1 and 0. The allowance is about one part
// in a million of the first value: at 1 a gap of 0.0000005 passes and 0.000002 fails, at 2000 a
// gap of 0.001 passes, and at 0.5 a gap of 0.0000015 fails. Text compares exactly and is case
// sensitive. null matches only null. Objects with the same members in another order do not match.
TEST(ValuesMatch, ToleranceScalesWithTheFirstValueOnly) {
  const MatchCase cases[] = {
      {"1", "1.0000005", true},
      {"1", "1.000002", false},
      {"2000", "2000.001", true},
      {"true", "1", true},
      {"1", "true", true},
      {"true", "0.9999995", true},
      {"\"1\"", "1", false},
      {"null", "null", true},
      {"true", "true", true},
      {"true", "false", false},
      {"false", "0", true},
      {"1000000", "1000000.9", true},
      {"0.5", "0.5000015", false},
      {"[1, 2]", "[1, 2.0]", true},
      {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", false},
      {"\"fast\"", "\"Fast\"", false},
      {"-3", "-3.000001", true},
      {"null", "0", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(ValuesMatch(J(c.a), J(c.b)), c.match) << c.a << " against " << c.b;
  }
}

// ValuesMatch is not symmetric. With 1000000 first the gap of 1.0000001 is just over the allowance
// of 1.0. With the larger value first, the allowance grows just enough to cover the gap, so
// argument order decides cases near the limit.
TEST(ValuesMatch, SwappingNearTheLimitCanChangeTheResult) {
  // 1000000 allows 1.0; 1000001.0000001 allows a little more.
  EXPECT_FALSE(ValuesMatch(J("1000000"), J("1000001.0000001")));
  EXPECT_TRUE(ValuesMatch(J("1000001.0000001"), J("1000000")));
}

// A NaN in either position gives no match, even against another NaN.
TEST(ValuesMatch, NanMatchesNothing) {
  const ordered_json nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ValuesMatch(nan, nan));
  EXPECT_FALSE(ValuesMatch(nan, J("1")));
  EXPECT_FALSE(ValuesMatch(J("1"), nan));
}

TEST(JsonValueText, StringsBareEverythingElseCompact) {
  EXPECT_EQ(JsonValueText(J("\"abc\"")), "abc");
  EXPECT_EQ(JsonValueText(J("[1, \"a\"]")), "[1,\"a\"]");
  EXPECT_EQ(JsonValueText(J("2.0")), "2.0");
  EXPECT_EQ(JsonValueText(J("null")), "null");
  EXPECT_EQ(JsonValueText(J("{\"b\": 1, \"a\": true}")), "{\"b\":1,\"a\":true}");
  EXPECT_EQ(JsonValueText(J("\"\\u00e9\"")), "\xC3\xA9");
  EXPECT_EQ(JsonValueText(J("[\"\\u00e9\"]")), "[\"\xC3\xA9\"]");
}

// LabelOr returns the object's "label" member whatever its type. When the member is absent it
// returns null, or the fallback string if one is given. A non-object throws the library's
// type_error.
TEST(LabelOr, AnyLabelOrTheFallback) {
  EXPECT_EQ(LabelOr(J("{\"label\": 7}"), nullptr), J("7"));
  EXPECT_EQ(LabelOr(J("{\"x\": []}"), nullptr), J("null"));
  EXPECT_EQ(LabelOr(J("{}"), "none"), J("\"none\""));
  EXPECT_THROW(LabelOr(J("[1]"), nullptr), json::type_error);
}

// Only the leading run of numeric x values counts, and only as far as the shorter of x and y. For
// example, x [0, "a", 200] at time 500 yields 1 because the scan stops at "a". Worked example for
// the first check: at 150 the last x at or before it is 100, so the answer is y 2. A time before
// the first x, null or missing lists, or a non-object give null; an x that is a number rather than
// a list throws.
TEST(SeriesValueAt, LastLeadingPointAtOrBefore) {
  const ordered_json series = J(R"({"x": [0, 100, 200], "y": [1, 2, 3]})");
  EXPECT_EQ(SeriesValueAt(series, 150), J("2"));
  EXPECT_EQ(SeriesValueAt(series, 200), J("3"));
  EXPECT_EQ(SeriesValueAt(series, 1000), J("3"));
  EXPECT_EQ(SeriesValueAt(series, -1), J("null"));
  EXPECT_EQ(SeriesValueAt(J(R"({"x": [0, "a", 200], "y": [1, 2, 3]})"), 500), J("1"));
  EXPECT_EQ(SeriesValueAt(J(R"({"x": [0, 100], "y": [1]})"), 500), J("1"));
  EXPECT_EQ(SeriesValueAt(J(R"({"x": null, "y": null})"), 0), J("null"));
  EXPECT_EQ(SeriesValueAt(J(R"({"x": [0]})"), 0), J("null"));
  EXPECT_EQ(SeriesValueAt(J("[0]"), 0), J("null"));
  EXPECT_THROW(SeriesValueAt(J(R"({"x": 5, "y": [1]})"), 0), json::type_error);
}

// One comparison case: a name for failure output, the posted and recorded documents, and the exact
// messages expected, in order.
struct CompareCase {
  const char* name;
  const char* posted;
  const char* execution;
  std::vector<std::string> differences;
};

// Parameters are compared before inputs. A missing or non-object record "parameters" reports each
// posted parameter as missing. Each posted input is paired with the first recorded series carrying
// an equal label; unlabelled ones pair through their null labels, and non-object entries are
// skipped. The recorded times are walked in order, skipping times before the posted series begins,
// and the posted value in effect is compared at each time. The walk stops at the first difference:
// for "load", 0 and 500 agree, while at 1000 the posted 7 meets a recorded 8, so 1500 is never
// reached.
TEST(ComparePostedWithRead, Table) {
  const CompareCase cases[] = {
      {"runtime parameters are skipped",
       R"({"parameters": {"Kestrava.BinaryFingerprint": 5}})",
       R"({"parameters": {}})",
       {}},
      {"within tolerance",
       R"({"parameters": {"gain": 2}})",
       R"({"parameters": {"gain": 2.0000001}})",
       {}},
      {"text differs by case",
       R"({"parameters": {"mode": "fast"}})",
       R"({"parameters": {"mode": "Fast"}})",
       {"parameter \"mode\": posted fast, simulation read Fast"}},
      {"missing parameter among matching ones",
       R"({"parameters": {"a": 1, "b": [1, 2], "c": 3}})",
       R"({"parameters": {"c": 3, "a": 1}})",
       {"parameter \"b\": posted [1,2], missing from the execution record"}},
      {"record without parameters",
       R"({"parameters": {"a": 1}})",
       R"({})",
       {"parameter \"a\": posted 1, missing from the execution record"}},
      {"record parameters not an object",
       R"({"parameters": {"a": 1}})",
       R"({"parameters": [1]})",
       {"parameter \"a\": posted 1, missing from the execution record"}},
      {"one difference per input, at the first differing recorded sample",
       R"({"inputs": [{"label": "load", "x": [0, 1000], "y": [5, 7]}]})",
       R"({"inputs": [{"label": "load", "x": [0, 500, 1000, 1500], "y": [5, 5, 8, 9]}]})",
       {"input \"load\" at 1000 ms: posted 7, simulation read 8"}},
      {"recorded samples before the posted series are skipped",
       R"({"inputs": [{"label": "load", "x": [100], "y": [5]}]})",
       R"({"inputs": [{"label": "load", "x": [0, 100], "y": [0, 5]}]})",
       {}},
      {"missing input, then a parameter first in the list",
       R"({"inputs": [{"label": "wind", "x": [0], "y": [1]}], "parameters": {"g": 1}})",
       R"({"inputs": [{"label": "load", "x": [0], "y": [1]}], "parameters": {"g": 2}})",
       {"parameter \"g\": posted 1, simulation read 2",
        "input \"wind\": posted, missing from the execution record"}},
      {"unlabelled series match each other",
       R"({"inputs": [{"x": [0], "y": [1]}, 5]})",
       R"({"inputs": [7, {"x": [0], "y": [2]}]})",
       {"input \"null\" at 0 ms: posted 1, simulation read 2"}},
      {"nothing posted", R"({})", R"({"parameters": {"a": 1}, "inputs": [{"label": "x"}]})", {}},
      {"first recorded series of a label is the one compared",
       R"({"inputs": [{"label": "l", "x": [0], "y": [1]}]})",
       R"({"inputs": [{"label": "l", "x": [0], "y": [1]}, {"label": "l", "x": [0], "y": [9]}]})",
       {}},
      {"non-numeric recorded time ends the walk",
       R"({"inputs": [{"label": "l", "x": [0], "y": [1]}]})",
       R"({"inputs": [{"label": "l", "x": ["a", 0], "y": [9, 9]}]})",
       {}},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(ComparePostedWithRead(J(c.posted), J(c.execution)), c.differences) << c.name;
  }
}

// These inputs throw json::type_error instead of producing a message. That includes a recorded x
// that is a number rather than a list.
TEST(ComparePostedWithRead, NonObjectsAreTheJsonLibrarysTypeError) {
  EXPECT_THROW(ComparePostedWithRead(J("[]"), J("{}")), json::type_error);
  EXPECT_THROW(ComparePostedWithRead(J("{}"), J("5")), json::type_error);
  EXPECT_THROW(ComparePostedWithRead(J(R"({"inputs": [{"label": "l", "x": [0], "y": [1]}]})"),
                                     J(R"({"inputs": [{"label": "l", "x": 3, "y": [1]}]})")),
               json::type_error);
}

}  // namespace
}  // namespace KestravaBase
