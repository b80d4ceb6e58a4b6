// The results document written as text must read exactly as the JSON
// library prints the same document built as a tree, compact and indented.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/results_writer.h"
#include "runtime/simulation.h"

namespace KestravaBase {
namespace {

// Replaces the quoted executionTime value with "time", so texts made at different moments compare
// equal. The key is matched together with its colon, which both compact and indented output print
// right after it. Text without the key is returned as is.
std::string WithoutTime(std::string text) {
  const std::string key = "\"executionTime\":";
  const auto at = text.find(key);
  if (at == std::string::npos) return text;
  const auto open = text.find('"', at + key.size());
  const auto close = text.find('"', open + 1);
  text.replace(open + 1, close - open - 1, "time");
  return text;
}

// Compares the streamed text with the tree's dump, both compact and with an indent of 4.
void ExpectSameAsTree(Simulation& simulation) {
  EXPECT_EQ(WithoutTime(simulation.ResultsText()),
            WithoutTime(simulation.ResultsDocument().dump()));
  EXPECT_EQ(WithoutTime(simulation.ResultsText(4)),
            WithoutTime(simulation.ResultsDocument().dump(4)));
}

TEST(ResultsWriter, DoublesPrintAsTheLibraryPrintsThem) {
  // Special cases: signed zeros, the smallest subnormal, very large and very small magnitudes,
  // non-terminating fractions and integral values of many digits.
  const double specials[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.1,
                             1e15,
                             -1e15,
                             999999999999999.0,
                             1e14 + 0.5,
                             5e-324,
                             1e300,
                             -2.5,
                             123456789.0,
                             4503599627370496.0,
                             9007199254740993.0,
                             1e-7,
                             1.0 / 3.0,
                             1e21,
                             12345678901234.0};
  for (double value : specials) {
    std::string text;
    AppendJsonDouble(text, value);
    EXPECT_EQ(text, json(value).dump()) << value;
  }
  // A 64-bit linear congruential sequence from a fixed seed, so any failure repeats. Odd
  // iterations read its raw bits as a double of any pattern. Even ones use an integral value, the
  // top 44 bits divided by 1024 and rounded, negative when i is a multiple of 4.
  std::uint64_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double value;
    const std::uint64_t bits = state;
    std::memcpy(&value, &bits, sizeof value);
    if (i % 2 == 0)
      value = std::round(static_cast<double>(state >> 20) / 1024.0) * ((i % 4) ? 1 : -1);
    std::string text;
    AppendJsonDouble(text, value);
    // ASSERT stops at the first mismatch instead of reporting thousands, and the printed bits let
    // it be reproduced.
    ASSERT_EQ(text, json(value).dump()) << bits;
  }
}

TEST(ResultsWriter, WritesTheSameDocumentAsTheTree) {
  // A simulation with nothing recorded must still match.
  Simulation empty;
  empty.fingerprint = 7;
  ExpectSameAsTree(empty);

  Simulation simulation;
  simulation.fingerprint = 12345;
  simulation.total_time_ms = 10000;
  simulation.step_ms = 300;
  simulation.parameters = {
      {"gain", 2}, {"name", "caf\xc3\xa9"}, {"list", {1, 2.5, nullptr}}, {"empty", json::object()}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and infinity are not JSON numbers, so the writer must print what the tree prints for them.
  // -0.0 must keep its sign, and json(3) is an integer sample.
  simulation.outputs.Record("y", 0, 1.5);
  simulation.outputs.Record("y", 10, nan);
  simulation.outputs.Record("y", 20, inf);
  simulation.outputs.Record("y", 30, -0.0);
  simulation.outputs.Record("y", 40, json(3));
  // The label holds multibyte characters, a quote and a newline, which must be escaped as the
  // library escapes them.
  simulation.outputs.Record("\xc3\xa9t\xc3\xa9 \"q\"\n", 0, 1e300);
  // operator[] alone creates a series with no samples.
  simulation.outputs.SeriesMap()["empty"];
  // Times of every length up to the largest, and a series long enough to
  // fill the writer's buffer several times over.
  std::uint64_t time = 0;
  // Each pass records times one digit longer: 0, 9, 10, 109, 110, 1109 and so on up to a 20-digit
  // value, with UINT64_MAX after. The values are digits / 7 and its negation.
  for (int digits = 1; digits <= 19; ++digits) {
    simulation.outputs.Record("times", time, static_cast<double>(digits) / 7);
    time = time * 10 + 9;
    simulation.outputs.Record("times", time, -static_cast<double>(digits));
    time += 1;
  }
  simulation.outputs.Record("times", UINT64_MAX, 0.5);
  for (std::uint64_t t = 0; t < 20000; ++t) {
    simulation.outputs.Record("long", t * 7,
                              static_cast<double>(t % 13) * 1e10 + 0.25 * static_cast<double>(t));
  }
  // Input samples at the integer extremes: the largest unsigned 64-bit value and a large negative
  // one.
  simulation.inputs.LoadSeries(json::parse(
      R"([{"label":"big","x":[0,5],"y":[18446744073709551615,-9223372036854775807]},
          {"label":"one","x":[7],"y":[2]}])"));
  simulation.verification = {
      {"r", {{"pass", true}, {"margins", {{"m", 0.25}}}, {"violations", json::array()}}}};
  simulation.requirements.Declare("REQ-1", false, 0.0);
  ExpectSameAsTree(simulation);
}

TEST(ResultsWriter, RefusesWhatTheTreeRefuses) {
  Simulation simulation;
  simulation.fingerprint = 1;
  simulation.outputs.Record("a", 0, 1.0);
  simulation.inputs.LoadSeries(json::parse(R"([{"label":"flag","x":[0],"y":[true]}])"));
  // The inner handler checks the error's id and text against the library's own, then rethrows so
  // EXPECT_THROW sees it.
  EXPECT_THROW(
      {
        try {
          simulation.ResultsText();
        } catch (const json::type_error& e) {
          EXPECT_EQ(e.id, 302);
          EXPECT_STREQ(e.what(),
                       "[json.exception.type_error.302] type must be number, but is boolean");
          throw;
        }
      },
      json::type_error);

  Simulation bad_label;
  bad_label.fingerprint = 1;
  // A label with a byte the tree's dump refuses; the text writer must fail with the same message.
  bad_label.outputs.Record("a\xff", 0, 1.0);
  std::string tree_error;
  try {
    bad_label.ResultsDocument().dump();
  } catch (const json::type_error& e) {
    tree_error = e.what();
  }
  std::string text_error;
  try {
    bad_label.ResultsText();
  } catch (const json::type_error& e) {
    text_error = e.what();
  }
  // Guards against both paths succeeding, which would let the comparison pass on two empty
  // strings.
  EXPECT_FALSE(tree_error.empty());
  EXPECT_EQ(text_error, tree_error);
}

}  // namespace
}  // namespace KestravaBase
