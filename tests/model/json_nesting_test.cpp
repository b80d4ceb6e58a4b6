#include "model/json_nesting.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A text and the stream reader see the same levels: brackets in strings,
// after escaped quotes and backslashes too, are text.
TEST(JsonNesting, TextAndStreamAgreeOnTheDepth) {
  struct Case {
    std::string text;
    int limit;
    bool within;
    std::string read;  // what the stream reader passes on; the text when within
  };
  const Case cases[] = {
      {Nested(3), 3, true, Nested(3)},
      {Nested(4), 3, false, "[[[["},
      {R"({"a": [{"b": []}]})", 4, true, R"({"a": [{"b": []}]})"},
      {R"({"a": [{"b": [[]]}]})", 4, false, R"({"a": [{"b": [[)"},
      {R"(["[[[[", "{{{{"])", 1, true, R"(["[[[[", "{{{{"])"},
      {R"(["\"[[[["])", 1, true, R"(["\"[[[["])"},
      {R"(["\\", [[]]])", 2, false, R"(["\\", [[)"},
      {R"(["\\\"[[", []])", 2, true, R"(["\\\"[[", []])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonNestingWithin(c.text, c.limit), c.within) << c.text;
    std::istringstream in(c.text);
    NestingLimitedBytes bytes(in, c.limit);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.read) << c.text;
    EXPECT_EQ(bytes.TooDeep(), !c.within) << c.text;
  }
}

TEST(JsonNesting, AStreamTooDeepIsDiscardedAtTheLimit) {
  for (const int depth : {kMaxJsonNesting, kMaxJsonNesting + 1, 200000}) {
    std::istringstream in(Nested(depth));
    EXPECT_EQ(ParseOutsideOrderedJsonOrDiscarded(in).is_discarded(), depth > kMaxJsonNesting)
        << depth;
  }
}

}  // namespace
}  // namespace KestravaBase
