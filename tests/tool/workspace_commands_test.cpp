// The tool as a process against the local Workspace (run in this process on
// free loopback ports). The tool signs in with an access token of the
// stand-in; the simulation program is a script that submits what it read, with
// switches for the ways a program can go wrong.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process_state.h"
#include "support/scratch_dir.h"
#include "tests/support/local_workspace_fixture.h"
#include "tests/tool/tool_process.h"

namespace KestravaTest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using KestravaBase::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The simulation the plans name and the program submits to.
const std::string kSimulation = "heated-room";

// Parsing with exceptions off returns a discarded value for text that is not JSON, so a bad output
// makes a comparison fail instead of throwing out of the test.
ordered_json ReadJsonText(const std::string& text) {
  return ordered_json::parse(text, nullptr, false);
}
ordered_json ReadJson(const fs::path& path) { return ReadJsonText(FileText(path)); }

class ToolAgainstWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, so that paths built here match the resolved paths the tool prints.
    project_ = fs::canonical(scratch_.Path());
    program_ = project_ / "fake_simulation.py";
    fs::copy_file(fs::path(KESTRAVA_TEST_SOURCE_DIR) / "tests/tool/programs/fake_simulation.py",
                  program_);
    // Replaces the copied mode with owner read, write and execute, so that execve can start the
    // script.
    fs::permissions(program_, fs::perms::owner_all);
    // Points the tool at the local Workspace fixture with a token it issued for the user "demo".
    login_ = {{"KESTRAVA_ENV", "local"},
              {"KESTRAVA_HOST", "127.0.0.1"},
              {"KESTRAVA_PORT", std::to_string(workspace_.ApiPort())},
              {"KESTRAVA_ACCESS_TOKEN", workspace_.TokenFor("demo")}};
  }

  ToolRun Tool(const std::vector<std::string>& args, const Environment& extra = {}) {
    // login_ comes first and extra is appended; since a later setting of a name wins, extra can
    // replace a login entry.
    Environment environment = login_;
    environment.insert(environment.end(), extra.begin(), extra.end());
    return RunTool(args, project_, environment);
  }
  // The simulation program run by hand: one execution submitted.
  std::string Submit(const ordered_json& inputs, const std::string& mode = "ok") {
    const fs::path file = project_ / "by-hand.json";
    std::ofstream(file) << inputs.dump();
    Environment environment = login_;
    environment.emplace_back("FAKE_SIMULATION_MODE", mode);
    ToolProcess process({"--inputs", file.string()}, project_, environment, program_.string());
    const ToolRun run = process.Wait();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto at = run.out.rfind("Execution: ");
    // 11 is the length of "Execution: ": for "...Execution: e-7\n" the id runs from just after the
    // label up to the newline, giving "e-7".
    return at == std::string::npos ? "" : run.out.substr(at + 11, run.out.find('\n', at) - at - 11);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = project_ / name;
    // Parent folders are created, so a name like "plans/plan.json" works on first use.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  // The tool's own fingerprint of the program, as a decimal string so it can be compared with the
  // text of later output.
  std::string Fingerprint() {
    const ordered_json printed =
        ordered_json::parse(Tool({"fetch", "fingerprint", program_.string()}).out);
    return std::to_string(printed["fingerprint"].get<std::uint64_t>());
  }

  LocalWorkspaceFixture workspace_;
  ScratchDir scratch_;
  fs::path project_;
  fs::path program_;
  Environment login_;
};

// ---------------------------------------------------------------- fetch

TEST_F(ToolAgainstWorkspace, FetchEveryForm) {
  // Before anything is submitted the listing is empty.
  ToolRun run = Tool({"fetch"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadJsonText(run.out)["items"], ordered_json::array());

  const std::string first = Submit(ordered_json::parse(R"({"parameters": {"set_point": 20}})"));
  const std::string second = Submit(ordered_json::parse(R"({"parameters": {"set_point": 21}})"));
  ASSERT_FALSE(first.empty());

  // With no arguments only the newest execution is listed: limit 1 and offset 0, even though two
  // exist.
  run = Tool({"fetch"});
  EXPECT_EQ(run.status, 0);
  ordered_json listing = ReadJsonText(run.out);
  ASSERT_EQ(listing["items"].size(), 1u);
  EXPECT_EQ(listing["limit"], ordered_json(1));
  EXPECT_EQ(listing["offset"], ordered_json(0));

  // Naming the simulation shows its latest execution, the second submission, printed with
  // four-space indentation.
  run = Tool({"fetch", kSimulation});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadJsonText(run.out)["id"], ordered_json(second));
  EXPECT_THAT(run.out, StartsWith("{\n    \""));

  run = Tool({"fetch", "executions", kSimulation});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadJsonText(run.out)["items"].size(), 2u);

  run = Tool({"fetch", "execution", kSimulation, first});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadJsonText(run.out)["parameters"]["set_point"], ordered_json(20));

  run = Tool({"fetch", "execution", kSimulation, "e-999"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("e-999"));
  EXPECT_EQ(run.err, "HTTP 404 from GET /simulations/heated-room/executions/e-999\n");

  // Runs can be looked up by the program's path or by its fingerprint; both find the two
  // submissions.
  run = Tool({"fetch", "runs", kSimulation, program_.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadJsonText(run.out)["count"], ordered_json(2));
  run = Tool({"fetch", "runs", kSimulation, Fingerprint()});
  EXPECT_EQ(ReadJsonText(run.out)["count"], ordered_json(2));
  // The index "01" is read as 1, which selects the second submission.
  run = Tool({"fetch", "run", kSimulation, program_.string(), "01"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadJsonText(run.out)["id"], ordered_json(second));
  // 2^64 does not fit in 64 bits, so it is rejected before any request is made.
  run = Tool({"fetch", "run", kSimulation, program_.string(), "18446744073709551616"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "18446744073709551616 is too large for an index\n");

  // No inputs are pending yet, so the server answers 404.
  run = Tool({"fetch", "inputs", kSimulation});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "HTTP 404 from GET /simulations/heated-room/inputs\n");
  const std::string pending = Write("pending.json", R"({"parameters": {"b": 1, "a": "\u00e9"}})");
  run = Tool({"fetch", "set-inputs", kSimulation, pending});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Inputs saved for 'heated-room'\n");
  run = Tool({"fetch", "inputs", kSimulation});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\n    \"parameters\": {\n        \"b\": 1,\n        \"a\": \"\xC3\xA9\"\n    }\n}\n");
  // The tool posts a JSON array unchanged; rejecting it is the server's choice.
  const std::string list = Write("list.json", "[1]");
  run = Tool({"fetch", "set-inputs", kSimulation, list});
  EXPECT_EQ(run.status, 1);  // posted unchanged; this Workspace wants an object
  EXPECT_EQ(run.err, "HTTP 400 from POST /simulations/heated-room/inputs\n");

  // The name's space and slash are percent-encoded in the request path.
  run = Tool({"fetch", "a b/c"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "HTTP 404 from GET /simulations/a%20b%2Fc\n");

  // --yes confirms without asking; after the delete the simulation can no longer be fetched.
  run = Tool({"fetch", "delete", kSimulation, "--yes"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Deleted simulation 'heated-room'\n");
  EXPECT_EQ(Tool({"fetch", kSimulation}).status, 1);
}

TEST_F(ToolAgainstWorkspace, FetchConnectionFailures) {
  // RunTool without login_, in a project with no .env: there are no credentials at all.
  ToolRun run = RunTool({"fetch", kSimulation}, project_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "KESTRAVA_ACCESS_TOKEN, or KESTRAVA_USERNAME and KESTRAVA_PASSWORD, must be set in the "
            "environment or in "
            "a .env file (none found)\n");

  // An expired token is noted and dropped; then the credentials are missing.
  ordered_json expired = workspace_.ValidClaims("demo", {"/w12345"});
  // exp set 60 seconds before iat makes the token expired from the start; the tool notes this
  // before the final message, hence EndsWith.
  expired["exp"] = expired["iat"].get<long long>() - 60;
  run = RunTool({"fetch", kSimulation}, project_,
                {{"KESTRAVA_ACCESS_TOKEN", workspace_.SignToken(expired)}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              ::testing::EndsWith(
                  "\nKESTRAVA_ACCESS_TOKEN, or KESTRAVA_USERNAME and KESTRAVA_PASSWORD, must be "
                  "set in the environment or in a .env file (none found)\n"));

  run = Tool({"fetch", "--env", "missing.env", kSimulation});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot read missing.env\n");
  // A folder is no .env file, even with the credentials in the environment.
  fs::create_directories(project_ / "folder");
  // A folder given as --env is refused even though login_ already supplies every credential.
  run = Tool({"fetch", "--env", (project_ / "folder").string(), kSimulation});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot read " + (project_ / "folder").string() + "\n");
  EXPECT_EQ(run.out, "");

  // Two workspace groups in one token and no workspace chosen: the tool cannot pick one.
  const std::string two_workspaces =
      workspace_.SignToken(workspace_.ValidClaims("demo", {"/w00001", "/w00002"}));
  run = Tool({"fetch", kSimulation}, {{"KESTRAVA_ACCESS_TOKEN", two_workspaces}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(
      run.err,
      StartsWith("Account belongs to multiple workspaces (w00001, w00002); pass a workspace or "
                 "set KESTRAVA_WORKSPACE to pick one."));
}

TEST_F(ToolAgainstWorkspace, CredentialsFromTheProjectEnvFile) {
  std::string env;
  // The .env file carries the same settings as login_, one NAME=value line each.
  for (const auto& [name, value] : login_) env += name + "=" + value + "\n";
  Write(".env", env);
  fs::permissions(project_ / ".env", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(project_ / "sub");
  // Started from sub, with no credentials in the environment: the upward search must find the
  // project's .env.
  ToolRun run = RunTool({"fetch"}, project_ / "sub");
  EXPECT_EQ(run.status, 0) << run.err;

  // Writable by others: passed over, with a warning.
  fs::permissions(project_ / ".env", fs::perms::others_write, fs::perm_options::add);
  run = RunTool({"fetch"}, project_ / "sub");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("WARNING: ignoring " + (project_ / ".env").string() + ": "));
  EXPECT_THAT(run.err, HasSubstr("a .env file (none found)\n"));
}

// ---------------------------------------------------------------- sweep

class Sweep : public ToolAgainstWorkspace {
 protected:
  void SetUp() override {
    // Credentials are provided only through the project's .env, and sweeps start from work, below
    // the project root.
    ToolAgainstWorkspace::SetUp();
    std::string env;
    for (const auto& [name, value] : login_) env += name + "=" + value + "\n";
    Write(".env", env);
    fs::permissions(project_ / ".env", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(project_ / "work");
    plan_ =
        Write("plans/plan.json", R"({"simulation": "heated-room", "binary": "fake_simulation.py",
        "parameters": {"set_point": [18, 20, 22]}})");
  }
  // The sweep, started from a folder below the project root.
  ToolRun RunSweep(const std::vector<std::string>& extra_args, const std::string& mode = "ok",
                   const std::string& plan = "") {
    // The output folder is absolute, so it does not depend on the folder the sweep starts from.
    std::vector<std::string> args{"sweep", plan.empty() ? plan_ : plan,
                                  (project_ / "out").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // No login_ here: the tool has to find the credentials in the .env.
    return RunTool(args, project_ / "work", {{"FAKE_SIMULATION_MODE", mode}});
  }
  fs::path Out(const std::string& relative = "") const { return project_ / "out" / relative; }

  std::string plan_;
};

TEST_F(Sweep, ThreeRunsRecordedWithTheirSummary) {
  // The plan's three set_point values give runs 001 to 003.
  const ToolRun run = RunSweep({});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string fingerprint = Fingerprint();
  EXPECT_THAT(run.out, HasSubstr("3 run(s) prepared in " + Out("runs").string() + "\n"));
  EXPECT_THAT(run.out, HasSubstr("Binary fingerprint: " + fingerprint +
                                 "\n=== Run 001: set_point=18\n    exit 0, execution e-"));
  EXPECT_THAT(run.out,
              HasSubstr("3/3 runs passed. Summary: " + Out("summary.json").string() + "\n"));
  // The simulation has no earlier execution, so parameter names cannot be checked.
  EXPECT_EQ(
      run.err,
      "note: no previous execution to check names against - verify them against the source.\n");

  const ordered_json summary = ReadJson(Out("summary.json"));
  ASSERT_EQ(summary.size(), 3u);
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so this checks the order the tool writes the summary's
  // keys in.
  for (const auto& member : summary[1].items()) keys.push_back(member.key());
  EXPECT_THAT(keys, ElementsAre("run", "name", "parameters", "inputs", "exitCode", "passed",
                                "fingerprint", "executionId", "applied", "results", "log"));
  EXPECT_EQ(summary[1]["name"], ordered_json("set_point=20"));
  EXPECT_EQ(summary[1]["exitCode"], ordered_json(0));
  EXPECT_EQ(summary[1]["passed"], ordered_json(true));
  EXPECT_EQ(summary[1]["applied"], ordered_json(true));
  EXPECT_EQ(std::to_string(summary[1]["fingerprint"].get<std::uint64_t>()), fingerprint);
  // Paths in the summary are relative to the output folder.
  EXPECT_EQ(summary[1]["results"], ordered_json("results/002.json"));
  EXPECT_EQ(summary[1]["log"], ordered_json("runs/002.log"));

  const ordered_json document = ReadJson(Out("runs/002.json"));
  EXPECT_EQ(document["parameters"], ordered_json::parse(R"({"set_point": 20})"));
  // Meta files are written compact, the run documents with two-space indentation, and the results
  // as fetched with four.
  EXPECT_EQ(ReadJson(Out("runs/002.meta.json")).dump(),
            R"({"run":2,"name":"set_point=20","parameters":{"set_point":20},"inputs":[]})");
  EXPECT_THAT(FileText(Out("runs/002.json")), StartsWith("{\n  \"inputs\": [],\n  \"parameters\""));
  const ordered_json record = ReadJson(Out("results/002.json"));
  EXPECT_EQ(record["id"], summary[1]["executionId"]);
  EXPECT_THAT(FileText(Out("results/002.json")), StartsWith("{\n    \""));
  // Every run worked in the project root, the folder of the .env in use.
  EXPECT_THAT(FileText(Out("runs/003.log")), HasSubstr("working in " + project_.string() + "\n"));

  const ToolRun executions = Tool({"fetch", "executions", kSimulation});
  EXPECT_EQ(ReadJsonText(executions.out)["items"].size(), 3u);

  // A second sweep into the same folder starts clean; other files survive; a
  // misspelt name is flagged against the latest execution.
  Write("out/notes.txt", "mine");
  Write("out/results/stale.json", "{}");
  const std::string typo =
      Write("plans/typo.json", R"({"simulation": "heated-room", "binary": "fake_simulation.py",
      "runs": [{"parameters": {"set_piont": 1}, "inputs": {"wind": {"x": [0], "y": [1]}}}]})");
  const ToolRun again = RunSweep({}, "ok", typo);
  EXPECT_EQ(again.status, 0) << again.err;
  // "set_piont" and "wind" were not read by the latest execution, which came from the first sweep.
  EXPECT_EQ(again.err,
            "WARNING: not read by the latest execution of this simulation - check for typos:\n"
            "  parameter \"set_piont\"\n  input \"wind\"\n");
  EXPECT_TRUE(fs::exists(Out("notes.txt")));
  EXPECT_FALSE(fs::exists(Out("results/stale.json")));
  EXPECT_FALSE(fs::exists(Out("runs/002.json")));
  // One run in the new plan, so the summary has one entry.
  EXPECT_EQ(ReadJson(Out("summary.json")).size(), 1u);
}

TEST_F(Sweep, PendingInputsAreSavedAndPostedBack) {
  const std::string pending =
      Write("pending.json", R"({"parameters": {"set_point": 5, "mode": "eco"}})");
  // Inputs are left pending before the sweep; the sweep must save them and post them back
  // afterwards.
  ASSERT_EQ(Tool({"fetch", "set-inputs", kSimulation, pending}).status, 0);
  const std::string current = Write("plans/current.json", R"({"simulation": "heated-room",
      "binary": "fake_simulation.py", "base": "current", "parameters": {"set_point": [18]}})");
  ToolRun run = RunSweep({}, "ok", current);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Note: 'heated-room' already had inputs pending; they'll be "
                                 "re-posted after the sweep.\n"));
  EXPECT_THAT(run.out, HasSubstr("Re-posting the inputs that were pending before the sweep ...\n"));
  EXPECT_EQ(
      FileText(Out("pending-before.json")),
      "{\n    \"parameters\": {\n        \"set_point\": 5,\n        \"mode\": \"eco\"\n    }\n}\n");
  // The base "current" is the pending document; the run's value goes in.
  EXPECT_EQ(ReadJson(Out("runs/001.json"))["parameters"].dump(),
            R"({"set_point":18,"mode":"eco"})");
  EXPECT_EQ(ReadJsonText(Tool({"fetch", "inputs", kSimulation}).out)["parameters"].dump(),
            R"({"set_point":5,"mode":"eco"})");

  // Also after an aborted sweep.
  run = RunSweep({}, "no-submit", current);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("Re-posting the inputs"));
  EXPECT_EQ(ReadJsonText(Tool({"fetch", "inputs", kSimulation}).out)["parameters"].dump(),
            R"({"set_point":5,"mode":"eco"})");
}

TEST_F(Sweep, AbortsOnTheFirstRunThatFailsACheck) {
  struct Case {
    std::string mode;
    std::string message;
    bool fetched;
  } const cases[] = {
      {"not-logged-in", "Run 001 failed to run or submit (see runs/001.log). Aborting sweep.\n",
       false},
      {"no-submit", "Run 001 submitted no execution (see runs/001.log). Aborting sweep.\n", false},
      {"other-name",
       "Run 001 ran simulation 'heated-room-other', but the plan sweeps 'heated-room'. Fix the "
       "plan's \"simulation\" "
       "or \"binary\". Aborting sweep.\n",
       false},
      // A name the program printed is shown, not acted on by the terminal.
      {"other-name\x1b[2J",
       "Run 001 ran simulation 'heated-room\\x1b[2J-other', but the plan sweeps 'heated-room'. "
       "Fix the plan's \"simulation\" or \"binary\". Aborting sweep.\n",
       false},
      {"rebuild",
       "The binary changed during run 001 (rebuilt?) - the runs would mix two builds. Aborting "
       "sweep.\n",
       false},
      {"ignore",
       "Run 001: the simulation did NOT use the run's values:\n"
       "  parameter \"set_point\": posted 18, missing from the execution record\n"
       "Its results describe the default run, not this scenario (a binary built with an SDK before "
       "0.10.0 ignores "
       "--inputs - rebuild against this SDK). Aborting sweep.\n",
       true},
  };
  // Each case stops at run 001; every sweep empties runs/ and results/ first, so a case cannot see
  // an earlier case's files.
  for (const Case& c : cases) {
    const ToolRun run = RunSweep({}, c.mode);
    EXPECT_EQ(run.status, 1) << c.mode;
    EXPECT_THAT(run.err, ::testing::EndsWith(c.message)) << c.mode;
    // No summary and no log for run 002 show that the sweep stopped; 003.json shows that every run
    // document was prepared before the first run.
    EXPECT_FALSE(fs::exists(Out("summary.json"))) << c.mode;
    EXPECT_FALSE(fs::exists(Out("runs/002.log"))) << c.mode;
    EXPECT_TRUE(fs::exists(Out("runs/003.json"))) << c.mode;
    // Only the ignore case fetched run 001's record before finding that the run's values were not
    // used.
    EXPECT_EQ(fs::exists(Out("results/001.json")), c.fetched) << c.mode;
  }
}

TEST_F(Sweep, AProgramThatFailsIsRecordedAndTheSweepGoesOn) {
  const ToolRun run = RunSweep({}, "exit3");
  // A program that exits 3 on every run is recorded as failed while the sweep still ends with
  // status 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("    exit 3, execution e-"));
  EXPECT_THAT(run.out, HasSubstr("0/3 runs passed."));
  const ordered_json summary = ReadJson(Out("summary.json"));
  EXPECT_EQ(summary[2]["exitCode"], ordered_json(3));
  EXPECT_EQ(summary[2]["passed"], ordered_json(false));
}

TEST_F(Sweep, SigintDuringARunStopsWithStatus130AndPostsBack) {
  const std::string pending = Write("pending.json", R"({"parameters": {"set_point": 5}})");
  ASSERT_EQ(Tool({"fetch", "set-inputs", kSimulation, pending}).status, 0);
  const fs::path started = project_ / "started";
  Environment environment = login_;
  environment.emplace_back("FAKE_SIMULATION_MODE", "wait");
  environment.emplace_back("FAKE_SIMULATION_STARTED", started.string());
  ToolProcess sweep({"sweep", plan_, Out().string()}, project_ / "work", environment);
  // The program creates the started file once it is running; HoldsWithin waits for it for up to
  // ten seconds.
  ASSERT_TRUE(HoldsWithin(10s, [&] { return fs::exists(started); }));
  // Only the tool is told, as by a terminal: the program runs in a group of
  // its own, and the tool passes the interrupt on.
  sweep.Signal(SIGINT);
  const ToolRun run = sweep.Wait();
  // 130 is 128 plus SIGINT's number 2.
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Interrupted during run 001.\n"));
  EXPECT_THAT(run.out, HasSubstr("Re-posting the inputs that were pending before the sweep ...\n"));
  // Nothing is recorded for the interrupted run and there is no summary, yet the pending inputs
  // are posted back.
  EXPECT_FALSE(fs::exists(Out("results/001.json")));
  EXPECT_FALSE(fs::exists(Out("summary.json")));
  EXPECT_EQ(ReadJsonText(Tool({"fetch", "inputs", kSimulation}).out)["parameters"].dump(),
            R"({"set_point":5})");
}

TEST_F(Sweep, RefusalsThatLeaveTheOutDirAlone) {
  // No binary, or one that cannot even be looked at: a real sweep refuses
  // before touching out-dir.
  fs::create_directory_symlink(project_ / "loop", project_ / "loop");
  // 300 characters is longer than common file systems allow for a single name.
  const std::string too_long(300, 'x');
  const struct {
    std::string binary;  // "" for none
    std::string shown;
  } binaries[] = {
      {"", ""},
      {"loop/program", (project_ / "loop/program").string()},
      {too_long, (project_ / too_long).string()},
  };
  // Kept as proof that a refused sweep leaves out-dir alone.
  Write("out/runs/keep.json", "{}");
  ToolRun run;
  for (const auto& b : binaries) {
    const std::string no_binary =
        Write("plans/none.json",
              b.binary.empty() ? R"({"simulation": "heated-room"})"
                               : R"({"simulation": "heated-room", "binary": ")" + b.binary + "\"}");
    run = RunSweep({}, "ok", no_binary);
    EXPECT_EQ(run.status, 1) << b.binary;
    EXPECT_EQ(run.err, "Simulation binary not found: " + b.shown + " (build it first)\n")
        << b.binary;
    EXPECT_TRUE(fs::exists(Out("runs/keep.json")));
  }

  // runs/ as a link: emptying it would delete outside out-dir.
  fs::remove_all(Out());
  Write("elsewhere/precious.txt", "keep me");
  fs::create_directories(Out());
  // With runs/ a link, emptying it would delete files in elsewhere.
  fs::create_directory_symlink(project_ / "elsewhere", Out("runs"));
  run = RunSweep({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Out("runs").string() +
                         " is a symbolic link; the sweep empties that folder, so it must be a "
                         "real one.\n");
  EXPECT_TRUE(fs::exists(project_ / "elsewhere/precious.txt"));
  fs::remove(Out("runs"));
  fs::create_directory_symlink(project_ / "elsewhere", Out("results"));
  // Even a dry run refuses a results/ link, and precious.txt stays.
  run = RunSweep({"--dry-run"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("results is a symbolic link"));
  EXPECT_TRUE(fs::exists(project_ / "elsewhere/precious.txt"));
}

TEST_F(Sweep, DryRunOffline) {
  // Without the .env there are no credentials, so the dry run works offline.
  fs::remove(project_ / ".env");
  const std::string plan = Write("plans/dry.json", R"({"simulation": "heated-room",
      "inputs": {"load": {"low": {"x": [0], "y": [1]}, "high": {"x": [0], "y": [9]}}}})");
  ToolRun run = RunTool({"sweep", plan, "out", "--dry-run"}, project_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "note: not connected (KESTRAVA_ACCESS_TOKEN, or KESTRAVA_USERNAME and "
            "KESTRAVA_PASSWORD, must be set in "
            "the environment or in a .env file (none found)) - names aren't checked against the "
            "latest execution.\n");
  // The input "load" has two variants, listed in the plan's order.
  EXPECT_EQ(run.out, "2 run(s) prepared in " + Out("runs").string() +
                         "\n001  load=low\n002  load=high\nDry run - nothing executed.\n");
  EXPECT_TRUE(fs::exists(Out("runs/002.meta.json")));
  // Offline there is nothing pending to save.
  EXPECT_FALSE(fs::exists(Out("pending-before.json")));
  EXPECT_TRUE(fs::is_empty(Out("results")));

  const std::string current =
      Write("plans/current.json", R"({"simulation": "heated-room", "base": "current"})");
  // The base "current" has to be fetched, so it needs a connection and fails offline.
  run = RunTool({"sweep", current, "out", "--dry-run"}, project_);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("KESTRAVA_ACCESS_TOKEN, or KESTRAVA_USERNAME"));
}

TEST_F(Sweep, AnEnvOptionThatIsNoFileIsRefused) {
  // The folder's parent holds the program: taken as the .env in use, the
  // folder would move the project root there and the sweep would run.
  Environment environment = login_;
  environment.emplace_back("FAKE_SIMULATION_MODE", "ok");
  // The folder work is refused as --env; taken as an env file it would make project_ the root, and
  // the sweep would run.
  const ToolRun run =
      RunTool({"sweep", plan_, Out().string(), "--env", project_.string() + "/work"},
              project_ / "work", environment);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot read " + project_.string() + "/work\n");
  // Refused before out-dir is created.
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(Sweep, DryRunOfflineWarnsOnceAboutAnIgnoredEnvFile) {
  fs::permissions(project_ / ".env", fs::perms::group_write, fs::perm_options::add);
  // Group write makes the .env ignored; the warning appears once, before the note about being
  // offline.
  const ToolRun run = RunTool({"sweep", plan_, "out", "--dry-run"}, project_ / "work");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "WARNING: ignoring " + (project_ / ".env").string() +
                         ": it is not owned by you or can be written by group or others.\n"
                         "note: not connected (KESTRAVA_ACCESS_TOKEN, or KESTRAVA_USERNAME and "
                         "KESTRAVA_PASSWORD, must be set in the environment or in a .env file "
                         "(none found)) - names aren't checked against the latest execution.\n");
}

TEST_F(Sweep, AFileThatCannotBeWrittenStopsTheSweep) {
  // The program puts a folder, or a link to a file of the user's, where the
  // sweep writes next.
  const std::string precious = Write("precious.txt", "keep me");
  const struct {
    std::string mode;
    std::string blocked;
    std::string reason;
    bool later_runs;
  } cases[] = {
      {"block", "results/001.json", "Is a directory", false},
      {"link", "results/001.json", "Too many levels of symbolic links", false},
      {"link", "summary.json", "Too many levels of symbolic links", true},
      {"link", "runs/002.log", "Too many levels of symbolic links", false},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool({"sweep", plan_, Out().string()}, project_ / "work",
                                {{"FAKE_SIMULATION_MODE", c.mode},
                                 {"FAKE_SIMULATION_BLOCK", Out(c.blocked).string()},
                                 {"FAKE_SIMULATION_TARGET", precious}});
    EXPECT_EQ(run.status, 1) << c.blocked;
    // Failures writing a run's log carry the run's number in front.
    const std::string message = c.blocked == "runs/002.log"
                                    ? "Run 002: cannot write " + Out(c.blocked).string()
                                    : "Cannot write " + Out(c.blocked).string();
    EXPECT_THAT(run.err, ::testing::EndsWith(message + ": " + c.reason + "\n")) << c.blocked;
    EXPECT_EQ(fs::exists(Out("runs/003.log")), c.later_runs) << c.blocked;
    // A link is never followed: the file it points to is unchanged.
    EXPECT_EQ(FileText(precious), "keep me") << c.blocked;
    // remove_all removes a link itself rather than its target; summary.json lies outside the
    // folders a sweep empties, so it must go before the next case.
    fs::remove_all(Out(c.blocked));
  }
}

// ---------------------------------------------------------------- promote

class Promote : public ToolAgainstWorkspace {
 protected:
  void SetUp() override {
    ToolAgainstWorkspace::SetUp();
    // TMPDIR points here, so the test can check that the promote log's folder is gone afterwards.
    fs::create_directories(project_ / "tmp");
    inputs_ = Write("inputs.json", R"({"parameters": {"set_point": 21},
        "inputs": [{"label": "outside", "x": [0, 1000], "y": [3, 4]}]})");
  }
  ToolRun Run(const std::string& mode, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"promote", program_.string(), "inputs.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Uses program_ with inputs.json, relative to the tool's working folder, project_.
    return Tool(args, {{"FAKE_SIMULATION_MODE", mode}, {"TMPDIR", (project_ / "tmp").string()}});
  }
  std::string inputs_;
};

TEST_F(Promote, VerdictOfARecordedRun) {
  ToolRun run = Run("ok");
  ASSERT_EQ(run.status, 0) << run.err;
  const ordered_json verdict = ReadJsonText(run.out);
  std::vector<std::string> keys;
  for (const auto& member : verdict.items()) keys.push_back(member.key());
  // The order in which promote writes the verdict's keys.
  EXPECT_THAT(keys, ElementsAre("simulation", "executionId", "fingerprint", "exitCode", "passed",
                                "applied", "differences"));
  EXPECT_EQ(verdict["simulation"], ordered_json(kSimulation));
  EXPECT_EQ(std::to_string(verdict["fingerprint"].get<std::uint64_t>()), Fingerprint());
  EXPECT_EQ(verdict["passed"], ordered_json(true));
  EXPECT_EQ(verdict["applied"], ordered_json(true));
  EXPECT_EQ(verdict["differences"], ordered_json::array());
  // The program's output, once it ended; it ran in the tool's folder.
  EXPECT_THAT(run.err, HasSubstr("working in " + project_.string() + "\n"));
  EXPECT_THAT(run.err, HasSubstr("Execution: " + verdict["executionId"].get<std::string>() + "\n"));

  // A non-zero exit gives passed false, but promote itself still succeeds.
  run = Run("exit3");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadJsonText(run.out)["passed"], ordered_json(false));
  EXPECT_EQ(ReadJsonText(run.out)["exitCode"], ordered_json(3));

  // Values the program ignored make promote fail, and the differences name the parameter.
  run = Run("ignore");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadJsonText(run.out)["applied"], ordered_json(false));
  EXPECT_EQ(ReadJsonText(run.out)["differences"],
            ordered_json::parse(
                R"(["parameter \"set_point\": posted 21, missing from the execution record"])"));

  // Nothing was submitted, so no verdict is printed.
  run = Run("not-logged-in");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err,
              ::testing::EndsWith(
                  "The run submitted no execution (exit code 1), so nothing was promoted.\n"));
  run = Run("no-submit");
  EXPECT_THAT(run.err,
              ::testing::EndsWith(
                  "The run submitted no execution (exit code 0), so nothing was promoted.\n"));
}

TEST_F(Promote, TheLogIsPrivateAndGoesAway) {
  const ToolRun run = Run("ok");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto at = run.err.find("log ");
  ASSERT_NE(at, std::string::npos);
  std::istringstream line(run.err.substr(at + 4, run.err.find('\n', at) - at - 4));
  std::string path, file_mode, folder_mode;
  line >> path >> file_mode >> folder_mode;
  EXPECT_EQ(file_mode, "600");
  EXPECT_EQ(folder_mode, "700");
  EXPECT_EQ(fs::path(path).filename().string(), "kestrava-promote-" + Fingerprint() + ".log");
  // The log lies in a kestrava-promote.* folder directly under TMPDIR, and that folder is gone
  // once promote ends.
  EXPECT_EQ(fs::path(path).parent_path().parent_path(), project_ / "tmp");
  EXPECT_THAT(fs::path(path).parent_path().filename().string(), StartsWith("kestrava-promote."));
  EXPECT_TRUE(fs::is_empty(project_ / "tmp"));

  // Missing, or not even to be looked at.
  fs::create_directory_symlink(project_ / "loop", project_ / "loop");
  // A missing TMPDIR, or one that cannot be looked at because of the looping link, is refused.
  for (const std::string& folder :
       {std::string("/no/such/folder"), (project_ / "loop/x").string()}) {
    const ToolRun missing =
        Tool({"promote", program_.string(), "inputs.json"}, {{"TMPDIR", folder}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "The temporary directory " + folder + " is not an existing folder\n");
  }
}

TEST_F(Promote, AnInterruptReachesTheProgramAndTheLogStillGoes) {
  const fs::path started = project_ / "started";
  Environment environment = login_;
  environment.emplace_back("FAKE_SIMULATION_MODE", "wait");
  environment.emplace_back("FAKE_SIMULATION_STARTED", started.string());
  environment.emplace_back("TMPDIR", (project_ / "tmp").string());
  ToolProcess promote({"promote", program_.string(), "inputs.json"}, project_, environment);
  ASSERT_TRUE(HoldsWithin(10s, [&] { return fs::exists(started); }));
  // Only the tool is told; it passes the interrupt on.
  promote.Signal(SIGINT);
  const ToolRun run = promote.Wait();
  // 128 plus SIGINT: the interrupt ended the run.
  EXPECT_EQ(run.status, 128 + SIGINT);
  // The program had submitted before the interrupt, and its output was still passed on.
  EXPECT_THAT(run.err, HasSubstr("Execution: e-"));
  // The log folder is removed even after an interrupt.
  EXPECT_TRUE(fs::is_empty(project_ / "tmp"));
}

TEST_F(Promote, CompareWithALocalRun) {
  ordered_json local = ordered_json::parse(
      R"({"parameters": {}, "inputs": [{"label": "outside", "x": [0, 1000], "y": [3, 4.0]}],
      "results": [{"label": "out", "x": [0], "y": [1]}]})");
  // Gives the local run the program's fingerprint, as the parameter Kestrava.BinaryFingerprint.
  local["parameters"]["Kestrava.BinaryFingerprint"] = std::stoull(Fingerprint());
  Write("local.json", local.dump());
  // y of [3, 4.0] against the posted [3, 4] still matches.
  ToolRun run = Run("ok", {"--compare", "local.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  ordered_json verdict = ReadJsonText(run.out);
  EXPECT_EQ(verdict["matchesLocal"], ordered_json(true));
  EXPECT_EQ(verdict["localDifferences"], ordered_json::array());

  // A result and a verification the execution lacks make promote fail with status 1 and list both.
  local["results"].push_back(ordered_json::parse(R"({"label": "speed", "x": [0], "y": [2]})"));
  local["verification"] = ordered_json::parse(R"({"warm": {"passed": true}})");
  Write("local.json", local.dump());
  run = Run("ok", {"--compare", "local.json"});
  EXPECT_EQ(run.status, 1);
  verdict = ReadJsonText(run.out);
  EXPECT_EQ(verdict["matchesLocal"], ordered_json(false));
  EXPECT_EQ(verdict["localDifferences"],
            ordered_json::parse(R"(["results \"speed\" is missing from the execution",
                             "verification \"warm\" is missing from the execution"])"));
}

}  // namespace
}  // namespace KestravaTest
