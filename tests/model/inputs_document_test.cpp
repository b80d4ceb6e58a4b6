/*
 * Checks ParseInputsDocument and CheckSeries. ParseInputsDocument parses a text into one JSON
 * object and validates its "inputs" list and its "parameters" object. CheckSeries reports the
 * first fault of one series as a message without any source prefix. Each refusal from
 * ParseInputsDocument is a runtime_error whose message starts with the source name passed in, then
 * a colon, and the tests compare whole messages. Malformed JSON, comments, trailing commas,
 * trailing text and over-deep nesting all fail with the same not-an-object message.
 */
#include "model/inputs_document.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

// Expected messages for the source name "doc"; each begins with that name and a colon, the prefix
// ParseInputsDocument adds.
const char kNotObject[] = "doc: not a JSON object like {\"inputs\": [...], \"parameters\": {...}}";
const char kNotList[] = "doc: \"inputs\" must be a list of {\"label\", \"x\", \"y\"}";
const char kNoLabel[] = "doc: every input needs a \"label\"";
const char kNotParameters[] = "doc: \"parameters\" must be an object of name: value";

// The message ParseInputsDocument fails with, or "" when it accepts the text.
std::string ParseError(const std::string& text) {
  // Accepted text yields an empty string, which is what the case table uses for success;
  // exceptions of other types escape and fail the test.
  try {
    ParseInputsDocument(text, "doc");
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// One text and its expected message; message is a std::string, so both the kNot arrays and literal
// messages convert into it.
struct Case {
  const char* text;
  std::string message;
};

// Each case is parsed on its own with source "doc". Inputs are checked before parameters, so a bad
// "inputs" value wins even when "parameters" comes first in the text. An empty label is accepted,
// and a non-object element counts as missing its label. x values may repeat, be negative or be
// fractional, as long as they never decrease.
TEST(ParseInputsDocument, AcceptsOrRefusesEachDocumentWithItsMessage) {
  const Case cases[] = {
      // The whole text must be one object.
      {"{}", ""},
      {" \n{}\t ", ""},
      {"[]", kNotObject},
      {"{", kNotObject},
      {"null", kNotObject},
      {"", kNotObject},
      {"\"text\"", kNotObject},
      {"{} // note", kNotObject},
      {"{} /* note */", kNotObject},
      {"{\"inputs\": [],}", kNotObject},
      {"{\"inputs\": [1,]}", kNotObject},
      {"{} {}", kNotObject},
      {"{}x", kNotObject},
      // "inputs"
      {"{\"inputs\": []}", ""},
      {"{\"inputs\": null}", kNotList},
      {"{\"inputs\": {\"a\": {}}}", kNotList},
      {"{\"inputs\": \"a\"}", kNotList},
      {"{\"inputs\": [{\"x\": [0], \"y\": [1]}]}", kNoLabel},
      {"{\"inputs\": [{\"label\": 5, \"x\": [0], \"y\": [1]}]}", kNoLabel},
      {"{\"inputs\": [5]}", kNoLabel},
      {"{\"inputs\": [{\"label\": \"\", \"x\": [0], \"y\": [1]}]}", ""},
      {"{\"inputs\": [{\"label\": \"a\"}]}",
       "doc: input \"a\" needs non-empty \"x\" and \"y\" lists"},
      {"{\"inputs\": [{\"label\": \"speed\", \"x\": [0, 200, 100], \"y\": [1, 2, 3]}]}",
       "doc: input \"speed\" has x values out of order"},
      {"{\"inputs\": [{\"label\": \"speed\", \"x\": [0, 100, 100, 200], \"y\": [1, 2, 3, 4]}]}",
       ""},
      {"{\"inputs\": [{\"label\": \"s\", \"x\": [-5, 0.5], \"y\": [1, 2]}]}", ""},
      // The first bad series ends the parse.
      {"{\"inputs\": [{\"label\": \"a\", \"x\": [0], \"y\": [1]}, {\"label\": \"b\", \"x\": [1, "
       "0], "
       "\"y\": [1, 2]}, {\"label\": \"c\"}]}",
       "doc: input \"b\" has x values out of order"},
      // "parameters", checked after the inputs.
      {"{\"parameters\": {}}", ""},
      {"{\"parameters\": {\"gain\": [1, {\"a\": null}]}}", ""},
      {"{\"parameters\": null}", kNotParameters},
      {"{\"parameters\": [{\"name\": \"k\", \"value\": 1}]}", kNotParameters},
      {"{\"parameters\": 3}", kNotParameters},
      {"{\"parameters\": [], \"inputs\": [{\"label\": \"a\"}]}",
       "doc: input \"a\" needs non-empty \"x\" and \"y\" lists"},
      {"{\"parameters\": [], \"inputs\": 7}", kNotList},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseError(c.text), c.message) << c.text;
  }
}

// Everything in the object is kept, including unknown keys like executionTime and extra series
// keys like unit. The parameters compare equal to an object with keys in another order, and "{}"
// comes back as an empty object with no keys added.
TEST(ParseInputsDocument, ReturnsTheDocumentAsParsed) {
  const json document = ParseInputsDocument(
      "{\"executionTime\": \"07-03-2025 14:05:09\", \"parameters\": {\"b\": 1, \"a\": 2},"
      " \"inputs\": [{\"label\": \"s\", \"x\": [0], \"y\": [true], \"unit\": \"m\"}]}",
      "doc");
  EXPECT_EQ(document["executionTime"], "07-03-2025 14:05:09");
  EXPECT_EQ(document["parameters"], json({{"a", 2}, {"b", 1}}));
  EXPECT_EQ(document["inputs"][0]["unit"], "m");
  EXPECT_EQ(ParseInputsDocument("{}", "doc"), json::object());  // nothing added
}

// The second argument is used word for word as the message prefix, spaces included.
TEST(ParseInputsDocument, TheLabelNamesTheSource) {
  try {
    ParseInputsDocument(
        "{\"inputs\": [{\"label\": \"speed\", \"x\": [0, 200, 100], \"y\": [1, 2, 3]}]}",
        "--inputs run.json");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "--inputs run.json: input \"speed\" has x values out of order");
  }
}

TEST(ParseInputsDocument, RefusesNestingTooDeepToHandleSafely) {
  // Copying or printing a value recurses; brackets enough to exhaust the stack
  // are refused as malformed instead of crashing later.
  const std::string deep =
      "{\"parameters\": {\"p\": " + std::string(100000, '[') + std::string(100000, ']') + "}}";
  // The depth refusal reuses the not-an-object message rather than a message of its own, while 100
  // levels are accepted.
  EXPECT_EQ(ParseError(deep), kNotObject);
  const std::string fine =
      "{\"parameters\": {\"p\": " + std::string(100, '[') + std::string(100, ']') + "}}";
  EXPECT_EQ(ParseError(fine), "");
  // Brackets inside strings do not count.
  EXPECT_EQ(ParseError("{\"parameters\": {\"p\": \"" + std::string(5000, '[') + "\\\"\"}}"), "");
}

// The message carries no source prefix and no label. The checks run in order: both lists present
// and non-empty, equal lengths, then each x numeric and not below the one before it. The first
// fault found wins, so [2, 1, "a"] reports the order fault at its second value, and [1, "a", 0]
// reports the string first. Booleans count as non-numeric, y values are not checked, and the
// offending value is printed in JSON form.
TEST(CheckSeries, ReportsTheFirstFault) {
  const struct {
    const char* series;
    const char* message;
  } cases[] = {
      {"{\"label\": \"a\", \"x\": [0, 1], \"y\": [5, \"z\"]}", ""},
      {"{\"x\": [0], \"y\": [1]}", ""},  // the label is not this check's business
      {"[1]", "needs non-empty \"x\" and \"y\" lists"},
      {"\"a\"", "needs non-empty \"x\" and \"y\" lists"},
      {"{\"x\": [], \"y\": []}", "needs non-empty \"x\" and \"y\" lists"},
      {"{\"x\": [0]}", "needs non-empty \"x\" and \"y\" lists"},
      {"{\"y\": [0]}", "needs non-empty \"x\" and \"y\" lists"},
      {"{\"x\": 0, \"y\": [0]}", "needs non-empty \"x\" and \"y\" lists"},
      {"{\"x\": [0], \"y\": {}}", "needs non-empty \"x\" and \"y\" lists"},
      {"{\"x\": [0, 1, 2], \"y\": [1, 2]}", "has 3 x values but 2 y values"},
      {"{\"x\": [0], \"y\": []}", "has 1 x values but 0 y values"},
      {"{\"x\": [0, \"5\"], \"y\": [1, 2]}", "has a non-numeric x value (\"5\")"},
      {"{\"x\": [0, true], \"y\": [1, 2]}", "has a non-numeric x value (true)"},
      {"{\"x\": [null], \"y\": [1]}", "has a non-numeric x value (null)"},
      {"{\"x\": [[1, 2]], \"y\": [1]}", "has a non-numeric x value ([1,2])"},
      {"{\"x\": [\"\u00e9\"], \"y\": [1]}", "has a non-numeric x value (\"\u00e9\")"},
      {"{\"x\": [2, 1, \"a\"], \"y\": [1, 2, 3]}", "has x values out of order"},
      {"{\"x\": [1, \"a\", 0], \"y\": [1, 2, 3]}", "has a non-numeric x value (\"a\")"},
      {"{\"x\": [-1.5, -1, 0, 0.25, 0.25, 18446744073709551615], \"y\": [1, 2, 3, 4, 5, 6]}", ""},
      {"{\"x\": [1.5, 1], \"y\": [1, 2]}", "has x values out of order"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckSeries(ordered_json::parse(c.series)), c.message) << c.series;
  }
}

// A string holding the byte 0xFF, built in memory rather than parsed, is printed with the
// replacement character U+FFFD instead of making the dump throw.
TEST(CheckSeries, NeverThrowsOnValuesBuiltInMemory) {
  ordered_json series = {{"x", {std::string("\xff")}}, {"y", {1}}};
  EXPECT_EQ(CheckSeries(series), "has a non-numeric x value (\"\xEF\xBF\xBD\")");
}

}  // namespace
}  // namespace KestravaBase
