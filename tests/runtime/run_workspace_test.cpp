// One process writes --results for one simulation name only, so every run
// here that writes them is called "order".
//
// Runs that meet the Workspace, in process against the stand-in: the kinds of
// run and the order of their refusals, the online ending (stored, read back,
// reset), the local and offline endings, submission failures, the runs a
// persistent simulation serves, and the two mended faults: a failed ending is
// never recorded as passed, and a document that could not be delivered is kept
// in a new file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/command_line.h"
#include "runtime/persistent_simulation.h"
#include "runtime/undelivered_results.h"
#include "support/full_standard_output.h"
#include "support/scripted_simulation.h"
#include "support/standard_input.h"
#include "tests/support/local_workspace_fixture.h"
#include "workspace/client/workspace_client.h"
#include "workspace_environment.h"

namespace KestravaBase {
namespace {

using KestravaTest::RunEnvironment;
using testing_runs::ScriptedSimulation;

// Every test runs in the run directory. TearDown deletes everything written there, such as
// out.json, saved documents and kestrava-requirements.json. Both ends restore the environment, so
// tests see neither each other's files nor their variables.
class RunWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override { RunEnvironment::Restore(); }
  void TearDown() override {
    for (const auto& entry : std::filesystem::directory_iterator(RunEnvironment::Directory())) {
      std::filesystem::remove_all(entry.path());
    }
    RunEnvironment::Restore();
  }
  // Prepends a program name as argv[0] and replaces the process-wide command line that Run reads.
  static void Options(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"program"};
    args.insert(args.end(), words.begin(), words.end());
    CommandLine::Get() = CommandLine::Parse(args);
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, before any later
    // read of the file.
    std::ofstream(path) << text;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs; the error text ("" on success), and what went to stdout and stderr.
  struct Outcome {
    std::string error, out, err;
  };
  // Both streams are captured around Run, and an exception becomes error text, so a test can check
  // a failure and the printed notes together.
  static Outcome RunIt(Simulation& simulation) {
    Outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      simulation.Run();
    } catch (const std::exception& e) {
      o.error = e.what();
    }
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
  }
  // Documents that could not be delivered are saved in the working directory under a name
  // containing -unsubmitted-.
  static std::vector<std::string> SavedDocuments() {
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      if (entry.path().filename().string().find("-unsubmitted-") != std::string::npos) {
        saved.push_back(entry.path().string());
      }
    }
    return saved;
  }
  // Each simulation name has an entry in kestrava-requirements.json; the failure tests read its
  // passed member.
  static json RequirementsEntry(const std::string& simulation) {
    return json::parse(ReadFile("kestrava-requirements.json"))[simulation];
  }
  static json WithoutTime(json document) {
    document.erase("executionTime");
    return document;
  }
  // The results document inside an execution record, which adds its own
  // members (id, who submitted it and when).
  static json Document(const json& record, const json& like) {
    // Copies only the members that like has, taken from the record. A missing member then shows as
    // a difference, and the record's own members are ignored.
    json document = json::object();
    for (auto it = like.begin(); it != like.end(); ++it) {
      if (record.contains(it.key())) document[it.key()] = record[it.key()];
    }
    return WithoutTime(document);
  }
};

// Gives the run an output: y equals the step time in ms. It returns the same simulation so the
// call can be chained into RunIt.
ScriptedSimulation& Recording(ScriptedSimulation& simulation) {
  simulation.on_step = [&simulation](std::uint64_t t) {
    simulation.outputs.Get("y") = static_cast<double>(t);
  };
  return simulation;
}

// Parameter gain 3 and an input u of 1.5 at 0 ms.
const char kInputs[] =
    R"({"parameters": {"gain": 3}, "inputs": [{"label": "u", "x": [0], "y": [1.5]}]})";

TEST_F(RunWorkspaceTest, EachRefusalIsTheOneReportedFirst) {
  WriteFile("in.json", kInputs);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* ci;
    bool logged_in;
    bool reachable;
    std::string error;  // prefix; "" for success
  };
  const std::string not_logged_in = "Kestrava workspace: not logged in. Set KESTRAVA_USERNAME";
  const std::string unreachable = "Kestrava workspace: cannot reach the workspace API.";
  // The cases are ordered so that each clears the refusals listed before it. This shows which
  // check fires first when several would.
  const Case cases[] = {
      {"command-line error first",
       {"--inputs", "--results", "out.json"},
       "true",
       false,
       false,
       "Kestrava: --inputs needs a file, or - for stdin."},
      {"then CI",
       {"--results", "out.json"},
       "true",
       false,
       false,
       "Kestrava: --results is refused in CI (CI is set): a CI run must submit its execution."},
      {"CI=0 accepts --results",
       {"--inputs", "in.json", "--results", "out.json"},
       "0",
       true,
       false,
       ""},
      {"CI=false accepts --results",
       {"--inputs", "in.json", "--results", "out.json"},
       "false",
       true,
       false,
       ""},
      {"CI without --results has no effect", {}, "true", true, true, ""},
      {"then login, online", {"--inputs", "missing.json"}, "", false, true, not_logged_in},
      {"then login, local with inputs",
       {"--inputs", "in.json", "--results", "out.json"},
       "",
       false,
       true,
       "Kestrava workspace: not logged in, which a local run (--inputs with --results) needs too."},
      {"then reachability", {"--inputs", "missing.json"}, "", true, false, unreachable},
      {"--results alone needs the API", {"--results", "out.json"}, "", true, false, unreachable},
      {"then the inputs file",
       {"--inputs", "missing.json"},
       "",
       true,
       true,
       "--inputs missing.json: cannot read the file"},
  };
  for (const Case& c : cases) {
    // Each case starts from the restored environment and takes away what it needs. An empty ci
    // leaves CI as restored, and port 1 makes the workspace API unreachable.
    RunEnvironment::Restore();
    Options(c.options);
    if (*c.ci) ::setenv("CI", c.ci, 1);
    if (!c.logged_in) ::unsetenv("KESTRAVA_USERNAME");
    if (!c.reachable) ::setenv("KESTRAVA_PORT", "1", 1);
    ScriptedSimulation simulation(100, 100, "order");
    const Outcome o = RunIt(Recording(simulation));
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "") << c.what;
    } else {
      // rfind from 0 returning 0 means the error starts with the expected prefix. A refused run
      // must stop before its first step.
      EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << c.what << ": " << o.error;
      EXPECT_TRUE(simulation.steps.empty()) << c.what;
    }
  }
}

TEST_F(RunWorkspaceTest, OnlineRunsApplyPendingInputsStoreExecutionsAndResetDeletesThem) {
  {
    WorkspaceClient client;
    // Pending inputs for online are stored before the run, with parameters as a list of name and
    // value pairs. The run fetches and applies them, so gain becomes 2 and y reads u, which is 4.
    client.PostInputs("online", json::parse(R"({"parameters": [{"name": "gain", "value": 2}],
        "inputs": [{"label": "u", "x": [0], "y": [4]}]})"));
  }
  ScriptedSimulation simulation(200, 100, "online");
  simulation.on_step = [&](std::uint64_t) {
    simulation.outputs.Get("y") = simulation.inputs.Get("u");
  };
  const Outcome first = RunIt(simulation);
  ASSERT_EQ(first.error, "") << first.err;
  EXPECT_EQ(simulation.parameters["gain"], 2);
  std::smatch id;
  // The execution id printed on standard output is how the stored record is found.
  ASSERT_TRUE(std::regex_search(first.out, id, std::regex("Execution: (\\S+)\n"))) << first.out;
  EXPECT_NE(first.out.find("UI: https://127.0.0.1/simulations/online\nKestrava.Simulation: online\n"
                           "Kestrava.BinaryFingerprint: "),
            std::string::npos)
      << first.out;

  WorkspaceClient client;
  const json stored = client.GetExecution("online", id[1]);
  // The stored execution must carry the document the simulation produces locally, apart from
  // executionTime.
  const json local = json::parse(simulation.ResultsText());
  EXPECT_EQ(Document(stored, local), WithoutTime(local));

  const Outcome second = RunIt(simulation);
  ASSERT_EQ(second.error, "");
  // A second run of the same simulation is a second execution.
  EXPECT_EQ(client.ListExecutions("online", 10, 0)["total"], 2);

  // ResetData deletes the stored executions, after which the listing is null, and it leaves no
  // saved document behind.
  simulation.ResetData();
  EXPECT_TRUE(client.ListExecutions("online", 10, 0).is_null());
  EXPECT_TRUE(SavedDocuments().empty());
}

TEST_F(RunWorkspaceTest, StandardInputGivesEveryRunItsInputs) {
  Options({"--inputs", "-"});
  // Standard input is read once and serves both runs of first and a second simulation in the same
  // process.
  KestravaTest::WithStandardInput(kInputs, [&] {
    ScriptedSimulation first(100, 100, "stdin-inputs");
    const Outcome once = RunIt(first);
    const Outcome again = RunIt(first);
    // A second simulation of the process starts from nothing: all it has is
    // what standard input gave.
    ScriptedSimulation second(100, 100, "stdin-inputs");
    double read = 0;
    // Reads u with a 0.0 fallback, so a read of 1.5 shows the value came from standard input.
    second.on_step = [&](std::uint64_t) { read = second.inputs.Get("u", 0.0).get<double>(); };
    const Outcome other = RunIt(second);
    EXPECT_EQ(once.error, "") << once.err;
    EXPECT_EQ(again.error, "") << again.err;
    EXPECT_EQ(other.error, "") << other.err;
    EXPECT_EQ(read, 1.5);
    EXPECT_EQ(second.parameters["gain"], 3);
  });
}

TEST_F(RunWorkspaceTest, ResetDataOfflineContactsNothing) {
  ::setenv("KESTRAVA_PORT", "1", 1);
  ::unsetenv("KESTRAVA_USERNAME");
  ScriptedSimulation simulation(100, 100, "offline-reset");
  simulation.run_offline = true;
  // The API is unreachable and there is no login, yet an offline ResetData succeeds; the same call
  // online throws.
  EXPECT_NO_THROW(simulation.ResetData());
  simulation.run_offline = false;
  EXPECT_THROW(simulation.ResetData(), std::runtime_error);
}

TEST_F(RunWorkspaceTest, LocalRunWritesTheFileAndTheNote) {
  WriteFile("in.json", kInputs);
  Options({"--inputs", "in.json", "--results", "out.json"});
  ::setenv("KESTRAVA_PORT", "1", 1);  // only the login is needed
  ScriptedSimulation simulation(300, 100, "order");
  const Outcome o = RunIt(Recording(simulation));
  ASSERT_EQ(o.error, "") << o.err;
  // The file matches ResultsText apart from executionTime and is indented by 4 spaces.
  EXPECT_EQ(WithoutTime(json::parse(ReadFile("out.json"))),
            WithoutTime(json::parse(simulation.ResultsText())));
  EXPECT_EQ(ReadFile("out.json").substr(0, 6), "{\n    ");
  // The run's report and the note on recording a verifiable run go to standard output.
  EXPECT_NE(o.out.find("Kestrava.Simulation: order\nKestrava.BinaryFingerprint: "),
            std::string::npos);
  EXPECT_NE(
      o.out.find(
          " (not submitted)\nKestrava: results written to out.json and not submitted. To record a "
          "verifiable run, run again with the same --inputs and without --results.\n"),
      std::string::npos)
      << o.out;
}

TEST_F(RunWorkspaceTest, ResultsToStdoutLeaveOnlyTheDocumentThere) {
  // With - the document goes to standard output, which must hold nothing else. It parses as one
  // JSON value, while the verification summary and the note go to standard error.
  Options({"--results", "-"});
  ScriptedSimulation simulation(300, 100, "order");
  simulation.registry.Always("held", 0);
  const Outcome o = RunIt(Recording(simulation));
  ASSERT_EQ(o.error, "") << o.err;
  const json document = json::parse(o.out);
  EXPECT_TRUE(document.contains("results"));
  EXPECT_NE(o.err.find("Kestrava.Verify: 1 of 1 rules passed\n"), std::string::npos) << o.err;
  EXPECT_NE(
      o.err.find(
          "Kestrava: results written to stdout and not submitted. To record a verifiable run, run "
          "again without --results.\n"),
      std::string::npos)
      << o.err;
}

TEST_F(RunWorkspaceTest, ResultsToAStandardOutputThatTakesNothingFailTheRun) {
  Options({"--results", "-"});
  ScriptedSimulation simulation(100, 100, "order");
  // A declared requirement that fails, so that the ending's passed entry can be checked.
  simulation.requirements.Declare("R1", false, 0);
  std::string error;
  std::string err;
  {
    // While full lives, standard output accepts no writes, so writing the document with - fails.
    FullStandardOutput full;
    ASSERT_TRUE(full.ok());
    ::testing::internal::CaptureStderr();
    try {
      Recording(simulation).Run();
    } catch (const std::exception& e) {
      error = e.what();
    }
    err = ::testing::internal::GetCapturedStderr();
  }
  // The failed write is the run's error. No results-written note or Simulation line appears, and
  // the name is recorded as not passed.
  EXPECT_EQ(error, "--results -: cannot write the file");
  EXPECT_EQ(err.find("results written"), std::string::npos) << err;
  EXPECT_EQ(err.find("Kestrava.Simulation:"), std::string::npos) << err;
  EXPECT_EQ(RequirementsEntry("order")["passed"], false);
}

TEST_F(RunWorkspaceTest, AFailedResultsWriteFailsTheRunAndIsNotRecordedAsPassed) {
  Options({"--results", "/nonexistent/out.json"});
  ScriptedSimulation simulation(100, 100, "order");
  simulation.requirements.Declare("R1", false, 0);
  const Outcome o = RunIt(Recording(simulation));
  // A directory that does not exist makes the write fail. result stays 0, and the requirement
  // report still prints before the failure.
  EXPECT_EQ(o.error, "--results /nonexistent/out.json: cannot write the file");
  EXPECT_EQ(simulation.result, 0);
  EXPECT_NE(o.out.find("Kestrava.Requirements: R1\n"), std::string::npos);
  EXPECT_EQ(o.out.find("Kestrava.Simulation:"), std::string::npos);
  EXPECT_EQ(RequirementsEntry("order")["passed"], false);

  // The same simulation name may write again; another may not.
  Options({"--results", "out.json"});
  // out.json is refused to another simulation name, even though the last write under order failed.
  ScriptedSimulation other(100, 100, "another");
  EXPECT_EQ(RunIt(Recording(other)).error,
            "--results out.json already holds the execution of 'order'; run one simulation per "
            "process with "
            "--results");
}

TEST_F(RunWorkspaceTest, OfflineRunsNameThemselvesAndFail) {
  ::unsetenv("KESTRAVA_USERNAME");
  ScriptedSimulation simulation(100, 100, "away");
  simulation.run_offline = true;
  simulation.requirements.Declare("R1", false, 0);
  // An offline run fetches and submits nothing and counts as failed. Its report ends with the
  // fingerprint line marked not submitted.
  const Outcome o = RunIt(Recording(simulation));
  EXPECT_EQ(o.error,
            "Kestrava workspace: the simulation ran offline, so nothing was fetched or submitted; "
            "the run counts as "
            "failed.");
  EXPECT_TRUE(std::regex_search(
      o.out, std::regex("Kestrava.Requirements: R1\nKestrava.Simulation: away\n"
                        "Kestrava.BinaryFingerprint: [0-9]+ \\(not submitted\\)\n$")))
      << o.out;
  EXPECT_EQ(RequirementsEntry("away")["passed"], false);

  // A boolean input sample: the document fails after the reports; nothing written.
  Options({"--inputs", "bad.json", "--results", "out.json"});
  // A boolean sample in the inputs file, which the model copies into y. Building the document
  // fails only after verification has printed, and out.json is never created.
  WriteFile("bad.json", R"({"inputs": [{"label": "flag", "x": [0], "y": [true]}]})");
  ScriptedSimulation bad(100, 100, "order");
  bad.run_offline = true;
  bad.registry.Always("held", 0);
  bad.on_step = [&](std::uint64_t) { bad.outputs.Get("y") = bad.inputs.Get("flag"); };
  const Outcome failed = RunIt(bad);
  EXPECT_NE(failed.error.find("type must be number, but is boolean"), std::string::npos)
      << failed.error;
  EXPECT_NE(failed.out.find("Kestrava.Verify: 1 of 1 rules passed\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("out.json"));
}

TEST_F(RunWorkspaceTest, CompressedUploadRefusedStillRecordsWithOneApiLine) {
  // The stand-in in this process is shared; its switch is reached through a
  // fresh fixture of our own.
  for (const int status : {415, 400}) {
    // Both refusal statuses are tried, each with a fresh workspace that the run environment is
    // pointed at.
    KestravaTest::LocalWorkspaceFixture workspace;
    RunEnvironment::UseWorkspace(workspace);
    workspace.RefuseCompressedUploads(status);
    std::string printed;
    // Two runs per status. Both are stored despite the refused compressed uploads, and the refusal
    // prints as a single [api] line across both.
    for (int run = 0; run < 2; ++run) {
      ScriptedSimulation simulation(100, 100, "squeezed");
      const Outcome o = RunIt(Recording(simulation));
      EXPECT_EQ(o.error, "") << status << o.err;
      printed += o.out;
    }
    WorkspaceClient client;
    EXPECT_EQ(client.ListExecutions("squeezed", 10, 0)["total"], 2) << status;
    std::size_t lines = 0;
    // Counts every occurrence of the [api] marker in the two runs' output.
    for (std::size_t at = printed.find("[api] "); at != std::string::npos;
         at = printed.find("[api] ", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << status << printed;
  }
}

TEST_F(RunWorkspaceTest, SubmissionFailuresKeepTheDocument) {
  KestravaTest::LocalWorkspaceFixture workspace;
  RunEnvironment::UseWorkspace(workspace);
  // Every submission is answered with HTTP 500 from here on.
  workspace.AnswerSubmissionsWith(500);

  // A name with a slash and a space checks the saved file's name, which SafeFileStem turns into
  // sub_mit_ted.
  ScriptedSimulation strict(100, 100, "sub/mit ted");
  strict.requirements.Declare("R1", false, 0);
  const Outcome o = RunIt(Recording(strict));
  EXPECT_EQ(
      o.error,
      "Kestrava workspace: submitting the execution failed (HTTP 500); the run counts as failed.");
  // The strict run fails with the HTTP status, marks the fingerprint line not submitted and
  // records the requirement as not passed.
  EXPECT_NE(o.out.find(" (not submitted)\n"), std::string::npos);
  EXPECT_EQ(RequirementsEntry("sub/mit ted")["passed"], false);
  auto saved = SavedDocuments();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(
      std::filesystem::path(saved[0]).filename().string().rfind("sub_mit_ted-unsubmitted-", 0), 0u);
  // The saved document is readable and writable by its owner only, mode 0600. Standard error
  // prints its path in absolute, normalised form.
  struct stat info {};
  ASSERT_EQ(::stat(saved[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(WithoutTime(json::parse(ReadFile(saved[0]))),
            WithoutTime(json::parse(strict.ResultsText())));
  EXPECT_NE(o.err.find("it is saved in " +
                       std::filesystem::absolute(saved[0]).lexically_normal().string()),
            std::string::npos)
      << o.err;

  // With submit_strict off, the same failure is only reported on standard error and the run
  // succeeds. Its document goes to a second file, leaving the first in place.
  ScriptedSimulation lenient(100, 100, "sub/mit ted");
  lenient.submit_strict = false;
  const Outcome l = RunIt(Recording(lenient));
  EXPECT_EQ(l.error, "");
  EXPECT_EQ(l.err.rfind("Kestrava workspace: submitting the execution failed (HTTP 500).\n", 0), 0u)
      << l.err;
  EXPECT_EQ(SavedDocuments().size(), 2u);  // a second file, the first untouched
}

// A persistent simulation whose output is gain * the input "speed".
class ServedSimulation : public PersistentSimulation {
 public:
  // Steps at 0 and 100 ms, matching the two samples each request sends.
  ServedSimulation() {
    total_time_ms = 100;
    step_ms = 100;
    name = "served";
  }
  // gain falls back to 1 and speed to 0 when the request leaves them out; both are read as
  // doubles.
  void RunCyclic(std::uint64_t t_ms) override {
    json fallback = 0.0;
    outputs.Get("y") =
        Parameter("gain", 1).get<double>() * inputs.Lookup("speed", t_ms, fallback).get<double>();
  }
};

// The replies a connection was sent.
class ReplyLog : public WebSocketConnection {
 public:
  // Every reply is parsed and kept in order, so a test can count them and read the latest.
  void Send(const std::string& text) override { replies.push_back(json::parse(text)); }
  const std::string& Id() const override { return id_; }
  std::vector<json> replies;

 private:
  std::string id_ = "0";
};

TEST_F(RunWorkspaceTest, APersistentSimulationStoresEveryRequestedRunAndAnswersARefusedOne) {
  KestravaTest::LocalWorkspaceFixture workspace;
  RunEnvironment::UseWorkspace(workspace);
  WorkspaceClient client;
  ServedSimulation simulation;
  ReplyLog connection;
  // One request through the controller, as a connection's thread serves it.
  const auto request = [&](int gain, Outcome& o) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The run and its ending happen within this call, so what the ending prints falls inside the
    // captures.
    simulation.controller->HandleMessage(
        json{{"type", "runSimulation"},
             {"parameters", {{"gain", gain}}},
             {"inputs", {{"speed", {{"x", {0, 100}}, {"y", {1, 2}}}}}}}
            .dump(),
        connection);
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(connection.replies.empty());
    // Returns the latest reply, or null if none was sent, which the expectation above reports.
    return connection.replies.empty() ? json() : connection.replies.back();
  };
  // How many executions the workspace stores for served.
  const auto executions = [&] { return client.ListExecutions("served", 10, 0)["total"]; };

  // Each request is a run of its own, stored as an execution that holds the
  // document the request was answered with.
  for (const int gain : {2, 3}) {
    Outcome o;
    const json reply = request(gain, o);
    ASSERT_EQ(reply["type"], "results") << reply;
    EXPECT_EQ(reply["requestType"], "runSimulation");
    const json& document = reply["results"];
    // With speed 1 and 2 at 0 and 100 ms, y is gain times each: 2 and 4 for gain 2, 3 and 6 for
    // gain 3.
    EXPECT_EQ(
        document["results"],
        json::array({json{{"label", "y"}, {"x", {0, 100}}, {"y", {1.0 * gain, 2.0 * gain}}}}));
    std::smatch id;
    ASSERT_TRUE(std::regex_search(o.out, id, std::regex("Execution: (\\S+)\n"))) << o.out << o.err;
    // The stored execution holds the very document sent back in the reply.
    EXPECT_EQ(Document(client.GetExecution("served", id[1]), document), WithoutTime(document));
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(executions(), 2);

  // A refused submission: the request still gets its results, the refusal
  // goes to standard error, and the document is kept.
  workspace.AnswerSubmissionsWith(500, "UNAVAILABLE", "down for maintenance");
  Outcome refused;
  // Submissions now fail with a status, code and message, which appear together in the standard
  // error line.
  const json reply = request(4, refused);
  ASSERT_EQ(reply["type"], "results") << reply;
  EXPECT_EQ(reply["results"]["parameters"]["gain"], 4);
  EXPECT_EQ(
      refused.err.rfind(
          "Kestrava workspace: submitting the execution failed (HTTP 500 UNAVAILABLE: down for "
          "maintenance).\n",
          0),
      0u)
      << refused.err;
  EXPECT_NE(refused.out.find("Kestrava.Simulation: served\nKestrava.BinaryFingerprint: "),
            std::string::npos);
  // The refused run prints its fingerprint as not submitted and no Execution line. It stores
  // nothing and saves the reply's document in one file.
  EXPECT_NE(refused.out.find(" (not submitted)\n"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("Execution:"), std::string::npos) << refused.out;
  EXPECT_EQ(executions(), 2);
  const auto saved = SavedDocuments();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(WithoutTime(json::parse(ReadFile(saved[0]))), WithoutTime(reply["results"]));

  // The next request is stored again.
  workspace.StoreSubmissions();
  Outcome again;
  // With submissions stored again, the same controller serves the next request and it is recorded.
  EXPECT_EQ(request(5, again)["type"], "results");
  EXPECT_NE(again.out.find("Execution: "), std::string::npos) << again.out << again.err;
  EXPECT_EQ(executions(), 3);
  // Four requests, four replies, the refused one included.
  EXPECT_EQ(connection.replies.size(), 4u);
}

TEST_F(RunWorkspaceTest, ALoginLostBeforeTheEndKeepsTheDocument) {
  ScriptedSimulation simulation(100, 100, "lost");
  // The login disappears inside a step, so the failure only shows at the run's ending, when the
  // document is to be submitted.
  simulation.on_step = [&](std::uint64_t) {
    simulation.outputs.Get("y") = 1;
    // The login goes away during the run and cannot be renewed.
    ::unsetenv("KESTRAVA_USERNAME");
    std::filesystem::remove(".kestravatoken");
  };
  const Outcome o = RunIt(simulation);
  // The error starts with the not-logged-in text and no Simulation line is printed. The document
  // is saved, with a note on standard error.
  EXPECT_EQ(o.error.rfind("Kestrava workspace: not logged in.", 0), 0u) << o.error;
  EXPECT_EQ(o.out.find("Kestrava.Simulation:"), std::string::npos);
  ASSERT_EQ(SavedDocuments().size(), 1u);
  EXPECT_NE(
      o.err.find("Kestrava workspace: the results document was not submitted; it is saved in "),
      std::string::npos);
}

TEST(SafeFileStem, KeepsTheNameInsideTheDirectory) {
  // Letters, digits, dash, underscore and inner dots are kept, while slashes and a leading dot
  // become underscores, so ../etc/passwd becomes _._etc_passwd. An empty name becomes simulation,
  // and a long one is cut to 100 characters.
  EXPECT_EQ(SafeFileStem("heated-room_1.2"), "heated-room_1.2");
  EXPECT_EQ(SafeFileStem("../etc/passwd"), "_._etc_passwd");
  EXPECT_EQ(SafeFileStem(".hidden"), "_hidden");
  EXPECT_EQ(SafeFileStem(""), "simulation");
  EXPECT_EQ(SafeFileStem(std::string(300, 'a')).size(), 100u);
}

}  // namespace
}  // namespace KestravaBase
