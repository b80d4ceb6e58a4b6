// The tool as a process against the local Workspace (in this process, on free
// loopback ports) with a real simulation program: tests/tool/programs/
// tank_simulation.c, built against the shared library. The program runs
// through the tests' copy of the library (first on LD_LIBRARY_PATH), whose
// login server is the stand-in's; the tool itself signs in with a token of
// the stand-in, which the program then inherits.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.h"
#include "tests/support/local_workspace_fixture.h"
#include "tests/tool/tool_process.h"

namespace KestravaTest {
namespace {

namespace fs = std::filesystem;
using KestravaBase::ordered_json;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The series of a record's list `key` with this label; null when absent.
ordered_json Series(const ordered_json& record, const std::string& key, const std::string& label) {
  // Looks in record[key], or in an empty array when the key is missing, and returns the first
  // series whose "label" equals `label`; a later series with the same label is never reached.
  for (const ordered_json& series : record.value(key, ordered_json::array())) {
    if (series.value("label", "") == label) return series;
  }
  return nullptr;
}

// A non-object series, such as the null that Series returns on a miss, yields an empty vector, so
// an expectation on a missing series fails as a plain mismatch instead of throwing.
std::vector<double> Values(const ordered_json& series) {
  return series.is_object() ? series.value("y", std::vector<double>{}) : std::vector<double>{};
}

// Each test gets its own scratch project holding a copy of the built tank program; the tool and
// the program both run there, so the relative names the tests pass resolve inside it.
class ToolWithCSimulation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical so that paths built from project_ compare equal to the paths the tool prints,
    // which the summary line check relies on.
    project_ = fs::canonical(scratch_.Path());
    program_ = project_ / "tank";
    fs::copy_file(KESTRAVA_TEST_TANK_SIMULATION, program_);
    // The program's login: a password sign-in at the stand-in.
    program_environment_ = workspace_.ClientEnvironment("demo", "demo");
    // These settings reach the program however it is started, by hand or under the tool: no login
    // wait, the local login server, and the tests' library found first.
    program_environment_.insert(program_environment_.end(),
                                {{"KESTRAVA_LOGIN_TIMEOUT", "0"},
                                 {"KESTRAVA_TEST_LOGIN_SERVER_URL", workspace_.LoginUrl()},
                                 {"LD_LIBRARY_PATH", KESTRAVA_TEST_LOGIN_LIBRARY_DIR}});
    // Copied before the token is added, so a program run by hand through Program signs in with the
    // password alone, while one started by the tool inherits the token.
    tool_environment_ = program_environment_;
    tool_environment_.emplace_back("KESTRAVA_ACCESS_TOKEN", workspace_.TokenFor("demo"));
  }

  ToolRun Tool(const std::vector<std::string>& args) {
    return RunTool(args, project_, tool_environment_);
  }
  // The program run by hand, signing in on its own.
  ToolRun Program(const std::string& program, const std::vector<std::string>& args) {
    // The fourth argument makes ToolProcess start `program` instead of the tool, in the same
    // project and with the program's environment.
    ToolProcess process(args, project_, program_environment_, program);
    return process.Wait();
  }
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(project_ / name) << text;
    return (project_ / name).string();
  }
  ordered_json Execution(const std::string& id) {
    const ToolRun run = Tool({"fetch", "execution", "tank", id});
    EXPECT_EQ(run.status, 0) << run.err;
    // Parsed without exceptions: unreadable output becomes a discarded value, which callers reject
    // with is_object.
    return ordered_json::parse(run.out, nullptr, false);
  }
  std::uint64_t Fingerprint() {
    // The fingerprint of the program copy as the tool computes it; every run, log and record below
    // must carry this value.
    return ordered_json::parse(Tool({"fetch", "fingerprint", program_.string()}).out)["fingerprint"]
        .get<std::uint64_t>();
  }

  LocalWorkspaceFixture workspace_;
  ScratchDir scratch_;
  fs::path project_;
  fs::path program_;
  Environment program_environment_;
  Environment tool_environment_;
};

// The three runs differ in inflow and drain so that each record can be matched to its run; for
// example "fast" should yield a net flow of 2.5 - 0.5 = 2.
TEST_F(ToolWithCSimulation, SweepRecordsAnExecutionPerRunWithItsValues) {
  Write("plan.json", R"({"simulation": "tank", "binary": "tank", "runs": [
      {"name": "slow", "parameters": {"inflow_l_per_s": 1}, "inputs": {"drain_l_per_s": {"x": [0], "y": [0.25]}}},
      {"name": "fast", "parameters": {"inflow_l_per_s": 2.5}, "inputs": {"drain_l_per_s": {"x": [0], "y": [0.5]}}},
      {"name": "draining", "parameters": {"inflow_l_per_s": 0.5}, "inputs": {"drain_l_per_s": {"x": [0], "y": [1.5]}}}
      ]})");
  const ToolRun run = Tool({"sweep", "plan.json", "out"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::uint64_t fingerprint = Fingerprint();
  // The header names the fingerprint before the first run, and runs are numbered from 001 in plan
  // order.
  EXPECT_THAT(run.out, HasSubstr("Binary fingerprint: " + std::to_string(fingerprint) +
                                 "\n=== Run 001: slow\n"));
  EXPECT_THAT(
      run.out,
      HasSubstr("3/3 runs passed. Summary: " + (project_ / "out/summary.json").string() + "\n"));

  const ordered_json summary =
      ordered_json::parse(FileText(project_ / "out/summary.json"), nullptr, false);
  ASSERT_TRUE(summary.is_array() && summary.size() == 3u) << summary.dump();
  // Expected values per run in plan order, which is also the order of the summary entries.
  struct Expected {
    double inflow;
    double drain;
  } const expected[] = {{1, 0.25}, {2.5, 0.5}, {0.5, 1.5}};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    const ordered_json& entry = summary[i];
    EXPECT_EQ(entry["exitCode"], ordered_json(0));
    EXPECT_EQ(entry["passed"], ordered_json(true));
    EXPECT_EQ(entry["applied"], ordered_json(true));
    EXPECT_EQ(entry["fingerprint"], ordered_json(fingerprint));
    // The id comes from the summary, and the log's Execution line must name the same id.
    const std::string id = entry.value("executionId", "");
    ids.push_back(id);
    // The program's own lines, as the library printed them.
    const std::string log = FileText(project_ / "out" / entry.value("log", ""));
    EXPECT_THAT(log, HasSubstr("Kestrava.Simulation: tank\nKestrava.BinaryFingerprint: " +
                               std::to_string(fingerprint) + "\nExecution: " + id + "\n"));

    // The execution in the Workspace carries the run's values, and its
    // results were computed from them.
    const ordered_json record = Execution(id);
    ASSERT_TRUE(record.is_object()) << id;
    EXPECT_EQ(record["parameters"]["inflow_l_per_s"], ordered_json(expected[i].inflow)) << id;
    EXPECT_EQ(record["parameters"]["Kestrava.BinaryFingerprint"], ordered_json(fingerprint)) << id;
    EXPECT_EQ(Values(Series(record, "inputs", "drain_l_per_s")),
              std::vector<double>{expected[i].drain})
        << id;
    // Each drain input is a single constant point, so every result point is inflow minus drain:
    // for "draining" that is 0.5 - 1.5 = -1 at both of its two points.
    EXPECT_THAT(
        Values(Series(record, "results", "net_l_per_s")),
        ::testing::AllOf(::testing::SizeIs(2), Each(expected[i].inflow - expected[i].drain)))
        << id;
    // The results file written under out holds exactly the record that the Workspace returns.
    EXPECT_EQ(ordered_json::parse(FileText(project_ / "out" / entry.value("results", "")), nullptr,
                                  false),
              record)
        << id;
  }
  // The ids follow plan order, so the runs were recorded one after another in that order.
  EXPECT_THAT(ids, ElementsAre("e-1", "e-2", "e-3"));

  // Exactly one execution exists per run, whether counted by simulation or by fingerprint.
  const ToolRun executions = Tool({"fetch", "executions", "tank"});
  EXPECT_EQ(ordered_json::parse(executions.out, nullptr, false)["items"].size(), 3u);
  const ToolRun runs = Tool({"fetch", "runs", "tank", program_.string()});
  EXPECT_EQ(ordered_json::parse(runs.out, nullptr, false)["count"], ordered_json(3));
}

// The inputs document makes drain step from 0.5 at x 0 to 1.5 at x 5000, while inflow stays at 2.
class PromoteCSimulation : public ToolWithCSimulation {
 protected:
  void SetUp() override {
    ToolWithCSimulation::SetUp();
    Write("inputs.json", R"({"parameters": {"inflow_l_per_s": 2},
        "inputs": [{"label": "drain_l_per_s", "x": [0, 5000], "y": [0.5, 1.5]}]})");
  }
  // A local run of `program` with an inputs document, its results document
  // written to `results`.
  void RunLocally(const std::string& program, const std::string& inputs,
                  const std::string& results) {
    // The program is started directly, not through the tool, so it signs in with the password from
    // its own environment.
    const ToolRun run = Program(program, {"--inputs", inputs, "--results", results});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The marker shows that the run stayed local: it produces a results document for --compare
    // without recording an execution.
    ASSERT_THAT(run.out, HasSubstr("(not submitted)"));
  }
};

TEST_F(PromoteCSimulation, RecordsTheRunAndChecksItsValues) {
  // With no --compare the verdict has no matchesLocal field; the verdict JSON goes to stdout and
  // the library's Execution line to stderr.
  const ToolRun run = Tool({"promote", program_.string(), "inputs.json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const ordered_json verdict = ordered_json::parse(run.out, nullptr, false);
  EXPECT_EQ(verdict["simulation"], ordered_json("tank"));
  EXPECT_EQ(verdict["fingerprint"], ordered_json(Fingerprint()));
  EXPECT_EQ(verdict["exitCode"], ordered_json(0));
  EXPECT_EQ(verdict["passed"], ordered_json(true));
  EXPECT_EQ(verdict["applied"], ordered_json(true));
  EXPECT_EQ(verdict["differences"], ordered_json::array());
  EXPECT_FALSE(verdict.contains("matchesLocal"));
  const std::string id = verdict.value("executionId", "");
  EXPECT_THAT(run.err, HasSubstr("Execution: " + id + "\n"));
  const ordered_json record = Execution(id);
  EXPECT_EQ(record["parameters"]["inflow_l_per_s"], ordered_json(2));
  // Inflow 2 minus the two drain levels gives 1.5 for the points before the step (2 - 0.5) and 0.5
  // after it (2 - 1.5).
  EXPECT_EQ(Values(Series(record, "results", "net_l_per_s")),
            (std::vector<double>{1.5, 1.5, 0.5, 0.5}));

  // A run that fails on its inputs submits nothing, so nothing is promoted.
  Write("bad.json", R"({"parameters": {"inflow_l_per_s": 2},
      "inputs": [{"label": "drain_l_per_s", "x": [0, 5000], "y": [0.5, "high"]}]})");
  // The string "high" among the drain values makes the program exit 1 before it submits, so the
  // count below stays at the one execution from the first promote.
  const ToolRun failed = Tool({"promote", program_.string(), "bad.json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_THAT(failed.err,
              ::testing::EndsWith(
                  "The run submitted no execution (exit code 1), so nothing was promoted.\n"));
  EXPECT_EQ(ordered_json::parse(Tool({"fetch", "executions", "tank"}).out, nullptr, false)["items"]
                .size(),
            1u);
}

TEST_F(PromoteCSimulation, ComparedWithALocalRun) {
  // The same inputs run locally: the recorded run reproduces it.
  RunLocally(program_.string(), "inputs.json", "local.json");
  // The local results came from the same inputs and the same build as the recorded run, so the two
  // agree with no differences.
  ToolRun run = Tool({"promote", program_.string(), "inputs.json", "--compare", "local.json"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  ordered_json verdict = ordered_json::parse(run.out, nullptr, false);
  EXPECT_EQ(verdict["applied"], ordered_json(true));
  EXPECT_EQ(verdict["matchesLocal"], ordered_json(true));
  EXPECT_EQ(verdict["localDifferences"], ordered_json::array());

  // A local run with another inflow: recorded, but it does not match.
  Write("other.json", R"({"parameters": {"inflow_l_per_s": 3},
      "inputs": [{"label": "drain_l_per_s", "x": [0, 5000], "y": [0.5, 1.5]}]})");
  RunLocally(program_.string(), "other.json", "other-results.json");
  // Inflow 3 instead of 2 changes both result series, so both are listed; the run is still
  // recorded (applied true, a second execution), but the exit status is 1.
  run = Tool({"promote", program_.string(), "inputs.json", "--compare", "other-results.json"});
  EXPECT_EQ(run.status, 1) << run.err;
  verdict = ordered_json::parse(run.out, nullptr, false);
  EXPECT_EQ(verdict["applied"], ordered_json(true));
  EXPECT_EQ(verdict["matchesLocal"], ordered_json(false));
  EXPECT_EQ(
      verdict["localDifferences"],
      ordered_json::parse(R"(["results \"level_l\" differs", "results \"net_l_per_s\" differs"])"));
  EXPECT_EQ(ordered_json::parse(Tool({"fetch", "executions", "tank"}).out, nullptr, false)["items"]
                .size(),
            2u);

  // A local run of another build of the program is refused before any run.
  const fs::path rebuilt = project_ / "tank-rebuilt";
  fs::copy_file(program_, rebuilt);
  // Appending one byte gives the copy a different fingerprint while it still runs, as RunLocally
  // requires.
  std::ofstream(rebuilt, std::ios::app) << '\n';
  RunLocally(rebuilt.string(), "inputs.json", "rebuilt.json");
  // The fingerprint in rebuilt.json is not program_'s, so promote stops with status 1 before
  // running anything; stdout stays empty and the execution count stays at 2.
  run = Tool({"promote", program_.string(), "inputs.json", "--compare", "rebuilt.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              ::testing::StartsWith(
                  "rebuilt.json was written by another build (Kestrava.BinaryFingerprint "));
  EXPECT_THAT(run.err, HasSubstr(", " + program_.string() + " is " + std::to_string(Fingerprint()) +
                                 "): run it locally again first\n"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ordered_json::parse(Tool({"fetch", "executions", "tank"}).out, nullptr, false)["items"]
                .size(),
            2u);
}

}  // namespace
}  // namespace KestravaTest
