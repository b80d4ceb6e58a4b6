// The resource operations, the submission of an execution and its lines.
#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"
#include "workspace/client/workspace_client.h"
#include "workspace/utils/fingerprint.h"

namespace KestravaBase {
namespace {

using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::NowSeconds;
using KestravaTest::ScriptedServer;
using KestravaTest::UnsignedToken;

// Builds a results document whose parameters carry gain 2 and, unless asked not to, the
// fingerprint 1234567890123, a value too large for 32 bits, so the printed lines show it kept
// whole.
json Results(bool with_fingerprint = true) {
  json results = {{"inputs", nullptr}, {"results", nullptr}, {"parameters", {{"gain", 2}}}};
  if (with_fingerprint) results["parameters"]["Kestrava.BinaryFingerprint"] = 1234567890123ULL;
  return results;
}

class OperationsTest : public KestravaTest::ClientTest {
 protected:
  // Points the client at the scripted server on loopback in the local environment, with an access
  // token whose exp lies 600 seconds ahead so it is still unexpired during the test.
  void UseScriptedApi(const ScriptedServer& api) {
    env.Set("KESTRAVA_ENV", "local");
    env.Set("KESTRAVA_HOST", "127.0.0.1");
    env.Set("KESTRAVA_PORT", std::to_string(api.Port()));
    env.Set("KESTRAVA_ACCESS_TOKEN", UnsignedToken({{"exp", NowSeconds() + 600}}));
  }
};

// Inputs are null before any post and again after the simulation is deleted. A posted document
// reads back unchanged through both GetInputs and GetPendingInputs, with a blank and a slash in
// the name.
TEST_F(OperationsTest, InputsRoundTripAtTheStandIn) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  WorkspaceClient client;
  EXPECT_TRUE(client.GetInputs("my sim/1").is_null());
  const json inputs = {{"parameters", {{"gain", 3}}}};
  client.PostInputs("my sim/1", inputs);
  EXPECT_EQ(client.GetInputs("my sim/1"), inputs);
  EXPECT_EQ(client.GetPendingInputs("my sim/1"), inputs);
  client.DeleteSimulation("my sim/1");
  EXPECT_TRUE(client.GetInputs("my sim/1").is_null());
  // Any response counts for GetSimulation: the 404 body, not null.
  const json missing = client.GetSimulation("nothing-here");
  EXPECT_TRUE(missing.is_object()) << missing;
}

TEST_F(OperationsTest, EveryOperationSendsItsRequest) {
  std::vector<std::string> seen;
  std::mutex mutex;
  // The handler may run on server threads, so the log is guarded by the mutex. Only POST /users
  // gets 201, so CreateUser is expected to accept 201 while the other calls succeed on 200.
  ScriptedServer api([&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(request.method + " " + request.target + " " + request.body);
    response.status = request.method == "POST" && request.path == "/users" ? 201 : 200;
    response.set_content(R"({"ok":true})", "application/json");
  });
  UseScriptedApi(api);
  WorkspaceClient client;
  const json ok = {{"ok", true}};
  EXPECT_EQ(client.GetVersion(), ok);
  EXPECT_EQ(client.GetInputs("my sim/1"), ok);
  EXPECT_EQ(client.GetSimulation("s"), ok);
  EXPECT_EQ(client.ListSimulations("a b", 5, 10), ok);
  EXPECT_EQ(client.ListExecutions("s", 3, 0), ok);
  EXPECT_EQ(client.GetExecution("s", "e/1"), ok);
  EXPECT_EQ(client.ListUsers(2, 4), ok);
  EXPECT_EQ(client.CreateUser("a@b.c", "admin"), ok);
  EXPECT_EQ(client.GetUser("u 1"), ok);
  EXPECT_EQ(client.SetUserRole("u1", "viewer"), ok);
  client.DeleteUser("u1");
  EXPECT_EQ(client.GetAgent(), ok);
  EXPECT_EQ(client.PostAgentCommand("restart"), ok);
  client.DeleteSimulation("s");
  // Each path segment and query value is percent-encoded, slash included, so "my sim/1" stays one
  // segment. GET and DELETE carry empty bodies, which leaves a trailing blank in each of their
  // entries.
  const std::vector<std::string> expected = {
      "GET /version ",
      "GET /simulations/my%20sim%2F1/inputs ",
      "GET /simulations/s ",
      "GET /simulations?scope=a%20b&limit=5&offset=10 ",
      "GET /simulations/s/executions?limit=3&offset=0 ",
      "GET /simulations/s/executions/e%2F1 ",
      "GET /users?limit=2&offset=4 ",
      R"(POST /users {"email":"a@b.c","role":"admin"})",
      "GET /users/u%201 ",
      R"(PATCH /users/u1 {"role":"viewer"})",
      "DELETE /users/u1 ",
      "GET /agent ",
      R"(POST /agent {"command":"restart"})",
      "DELETE /simulations/s ",
  };
  EXPECT_EQ(seen, expected);
}

// A 404 everywhere separates two kinds of operation. Those with a success rule return null on
// failure, while GetSimulation, GetExecution and GetAgent hand back whatever body came.
TEST_F(OperationsTest, SuccessRulesGiveNullOtherwise) {
  ScriptedServer api([](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content(R"({"code":"NOT_FOUND"})", "application/json");
  });
  UseScriptedApi(api);
  WorkspaceClient client;
  EXPECT_TRUE(client.GetVersion().is_null());
  EXPECT_TRUE(client.GetInputs("s").is_null());
  EXPECT_TRUE(client.ListSimulations("user", 1, 0).is_null());
  EXPECT_TRUE(client.CreateUser("a", "b").is_null());
  EXPECT_TRUE(client.GenerateProject({{"name", "p"}}).is_null());
  // Any response: the error body.
  EXPECT_EQ(client.GetSimulation("s"), (json{{"code", "NOT_FOUND"}}));
  EXPECT_EQ(client.GetExecution("s", "e"), (json{{"code", "NOT_FOUND"}}));
  EXPECT_EQ(client.GetAgent(), (json{{"code", "NOT_FOUND"}}));
}

// One request is made, for the first 50 user-scoped entries. Duplicate ids collapse and come back
// sorted because the result is a set, and items that are not objects or lack an id are skipped.
TEST_F(OperationsTest, UserSimulationIdsReadsTheFirstPage) {
  json page = {{"items", {{{"id", "s2"}}, {{"id", "s1"}}, {{"id", "s2"}}, {{"name", "x"}}, 7}},
               {"total", 4}};
  ScriptedServer api([&](const httplib::Request& request, httplib::Response& response) {
    EXPECT_EQ(request.target, "/simulations?scope=user&limit=50&offset=0");
    response.set_content(page.dump(), "application/json");
  });
  UseScriptedApi(api);
  WorkspaceClient client;
  EXPECT_EQ(client.UserSimulationIds(), (std::set<std::string>{"s1", "s2"}));
  page = {{"items", {{{"id", 5}}}}};
  // An id that is not a string is not skipped: reading it throws json::type_error.
  EXPECT_THROW(client.UserSimulationIds(), json::type_error);
  page = {{"total", 0}};
  // A page with no items field gives an empty set rather than an error.
  EXPECT_TRUE(client.UserSimulationIds().empty());
}

// The filename field holds the whole Content-Disposition value, not a name picked out of it, and
// is left out when the header is absent; the zip body comes back as text.
TEST_F(OperationsTest, GenerateProjectKeepsTheDispositionHeaderWhole) {
  bool with_header = true;
  ScriptedServer api([&](const httplib::Request& request, httplib::Response& response) {
    EXPECT_EQ(request.body, R"({"name":"p"})");
    if (with_header) response.set_header("Content-Disposition", "attachment; filename=\"p.zip\"");
    response.set_content("ZIPDATA", "application/zip");
  });
  UseScriptedApi(api);
  WorkspaceClient client;
  EXPECT_EQ(
      client.GenerateProject({{"name", "p"}}),
      (json{
          {"status", "ok"}, {"body", "ZIPDATA"}, {"filename", "attachment; filename=\"p.zip\""}}));
  with_header = false;
  EXPECT_EQ(client.GenerateProject({{"name", "p"}}), (json{{"status", "ok"}, {"body", "ZIPDATA"}}));
}

TEST_F(OperationsTest, SubmitExecutionAtTheStandInPrintsTheLines) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  WorkspaceClient client;
  std::string error;
  testing::internal::CaptureStdout();
  const json reply = client.SubmitExecution("heated room", Results(), &error);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.is_object()) << out;
  ASSERT_TRUE(reply["id"].is_string());
  EXPECT_EQ(error, "");
  // A successful submission prints a UI line built from the configured host and the
  // percent-encoded simulation name, then the simulation and fingerprint lines, then the new
  // execution id.
  EXPECT_EQ(out,
            "UI: https://127.0.0.1/simulations/heated%20room\n"
            "Kestrava.Simulation: heated room\n"
            "Kestrava.BinaryFingerprint: 1234567890123\n"
            "Execution: " +
                reply["id"].get<std::string>() + "\n");
  // The stored execution keeps the submitted parameters.
  const json stored = client.GetExecution("heated room", reply["id"].get<std::string>());
  EXPECT_EQ(stored["parameters"]["gain"], 2);
}

TEST_F(OperationsTest, SubmitExecutionReportsEachFailureForm) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> answers;  // per request
    std::string error;
  };
  // Errors read "HTTP <status>", then " <code>" if the body has one, then ": <message>" if it has
  // one; a body that is not JSON leaves only the status. A 200 is reported as a failure too. In
  // the last row, a 400 VALIDATION_ERROR naming gzip makes the client send again, and the error
  // comes from the second answer, 422.
  const Case cases[] = {
      {"200 is no submission", {{200, R"({"id":"x"})"}}, "HTTP 200"},
      {"code and message",
       {{409, R"({"code":"CONFLICT","message":"busy"})"}},
       "HTTP 409 CONFLICT: busy"},
      {"code only", {{403, R"({"code":"FORBIDDEN"})"}}, "HTTP 403 FORBIDDEN"},
      {"message only", {{500, R"({"message":"m"})"}}, "HTTP 500: m"},
      {"not JSON", {{502, "<html>"}}, "HTTP 502"},
      {"refused compressed, then 422",
       {{400, R"({"code":"VALIDATION_ERROR","message":"gzip"})"}, {422, R"({"message":"m"})"}},
       "HTTP 422: m"},
  };
  for (const auto& c : cases) {
    // Clears login state kept for the whole process, so one row's session does not carry into the
    // next.
    TestSeams::ResetProcessLoginState();
    std::atomic<int> index{0};
    ScriptedServer api([&](const httplib::Request&, httplib::Response& response) {
      // The counter gives each request the next scripted answer and sticks at the last one if more
      // requests arrive than answers were scripted.
      const auto& answer = c.answers[std::min<std::size_t>(index++, c.answers.size() - 1)];
      response.status = answer.first;
      response.set_content(answer.second, "application/json");
    });
    UseScriptedApi(api);
    WorkspaceClient client;
    std::string error;
    testing::internal::CaptureStdout();
    const json reply = client.SubmitExecution("sim", Results(), &error);
    // On failure the UI and Execution lines are missing and the fingerprint is marked as not
    // submitted.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Kestrava.Simulation: sim\nKestrava.BinaryFingerprint: 1234567890123 (not submitted)\n")
        << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_TRUE(reply.is_null()) << c.what;
  }
}

TEST_F(OperationsTest, SubmitExecutionSuccessForms) {
  struct Case {
    const char* what;
    std::string body;
    bool with_fingerprint;
    std::string out;
  };
  // Every answer is 201. A numeric id prints as a number, and a reply that is not JSON still
  // counts as success but prints no Execution line. Without a fingerprint, the simulation and
  // fingerprint lines are both left out.
  const Case cases[] = {
      {"numeric id", R"({"id":42})", true,
       "UI: https://127.0.0.1/simulations/sim\nKestrava.Simulation: "
       "sim\nKestrava.BinaryFingerprint: 1234567890123\n"
       "Execution: 42\n"},
      {"reply not JSON", "created", true,
       "UI: https://127.0.0.1/simulations/sim\nKestrava.Simulation: "
       "sim\nKestrava.BinaryFingerprint: 1234567890123\n"},
      {"no fingerprint", R"({"id":"e-17"})", false,
       "UI: https://127.0.0.1/simulations/sim\nExecution: e-17\n"},
  };
  for (const auto& c : cases) {
    ScriptedServer api([&](const httplib::Request&, httplib::Response& response) {
      response.status = 201;
      response.set_content(c.body, "application/json");
    });
    UseScriptedApi(api);
    WorkspaceClient client;
    std::string error;
    testing::internal::CaptureStdout();
    client.SubmitExecution("sim", Results(c.with_fingerprint), &error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
    EXPECT_EQ(error, "") << c.what;
  }
}

// A free loopback port has no listener, so the connection fails. The error pointer is optional:
// without it the report is still printed.
TEST_F(OperationsTest, SubmitExecutionWithoutServerOrErrorText) {
  env.Set("KESTRAVA_ENV", "local");
  env.Set("KESTRAVA_HOST", "127.0.0.1");
  env.Set("KESTRAVA_PORT", std::to_string(KestravaTest::FreeLoopbackPort()));
  env.Set("KESTRAVA_ACCESS_TOKEN", UnsignedToken({{"exp", NowSeconds() + 600}}));
  WorkspaceClient client;
  testing::internal::CaptureStdout();
  client.SubmitExecution("sim", Results());
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "Kestrava.Simulation: sim\nKestrava.BinaryFingerprint: 1234567890123 (not submitted)\n");
  std::string error;
  testing::internal::CaptureStdout();
  // With no fingerprint nothing is printed at all, and the error text names the host and the
  // transport error.
  EXPECT_TRUE(client.SubmitExecution("sim", Results(false), &error).is_null());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(error, "request to 127.0.0.1 failed: Could not establish connection");
}

// The third argument decides whether the "(not submitted)" mark is added after the fingerprint.
TEST_F(OperationsTest, PrintFingerprintReportWritesToTheGivenStream) {
  std::ostringstream out;
  PrintFingerprintReport("s", Results(), false, out);
  EXPECT_EQ(out.str(),
            "Kestrava.Simulation: s\nKestrava.BinaryFingerprint: 1234567890123 (not submitted)\n");
  out.str("");
  PrintFingerprintReport("s", Results(), true, out);
  EXPECT_EQ(out.str(), "Kestrava.Simulation: s\nKestrava.BinaryFingerprint: 1234567890123\n");
  // Nothing is printed when results is null or an array, when parameters has no fingerprint, or
  // when parameters is not an object.
  for (const json& results : {json(), json::array(), Results(false), json{{"parameters", 5}}}) {
    out.str("");
    PrintFingerprintReport("s", results, true, out);
    EXPECT_EQ(out.str(), "") << results;
  }
}

}  // namespace
}  // namespace KestravaBase
