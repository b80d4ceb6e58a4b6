// The REST client's connection: deployments, host resolution, methods,
// transport failures, TLS, time-outs and the compressed-upload fallback.
#include "workspace/client/workspace_client.h"

#include <thread>

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"
#include "workspace/client/http_client.h"

namespace KestravaBase {
namespace {

using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::NowSeconds;
using KestravaTest::ScriptedServer;
using KestravaTest::UnsignedToken;

// An unsigned token that expires `lifetime` seconds from now and carries `groups`. The tests that
// use it get their workspace from that claim.
std::string TokenWithGroups(const std::vector<std::string>& groups, long long lifetime = 600) {
  return UnsignedToken({{"exp", NowSeconds() + lifetime}, {"groups", groups}});
}

class WorkspaceClientTest : public KestravaTest::ClientTest {
 protected:
  // The Local deployment on a scripted API, with an environment token.
  void UseScriptedApi(const ScriptedServer& api,
                      const std::string& token = TokenWithGroups({"/w12345"})) {
    // "local" means plain HTTP to KESTRAVA_HOST and KESTRAVA_PORT, with paths left as given, as
    // the first test checks.
    env.Set("KESTRAVA_ENV", "local");
    env.Set("KESTRAVA_HOST", "127.0.0.1");
    env.Set("KESTRAVA_PORT", std::to_string(api.Port()));
    env.Set("KESTRAVA_ACCESS_TOKEN", token);
  }
  // The HTTPS deployment on the stand-in's HTTPS API.
  void UseHttpsWorkspace(const LocalWorkspaceFixture& workspace) {
    env.Set("KESTRAVA_ENV", "staging");
    env.Set("KESTRAVA_HOST", "localhost");
    env.Set("KESTRAVA_USERNAME", "demo");
    env.Set("KESTRAVA_PASSWORD", "demo");
    UseLoginServer(workspace);
    // Each workspace host a test may pick is mapped to the HTTPS API's loopback port. The name
    // still travels with the request and is what the certificate is checked against.
    for (const char* name : {"w12345.localhost", "free-workspace.localhost", "w99999.localhost"}) {
      TestSeams::MapHostToLoopback(name, workspace.HttpsApiPort());
    }
  }
};

// Local uses the configured loopback address and port and leaves API paths unchanged.
// GetEnvironment gives 0, and the workspace list comes from the token's groups.
TEST_F(WorkspaceClientTest, LocalDeploymentSpeaksPlainHttpWithoutPrefix) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  WorkspaceClient client;
  const json version = client.GetVersion();
  ASSERT_TRUE(version.is_object()) << version;
  EXPECT_FALSE(version.value("version", "").empty());
  EXPECT_EQ(client.Host(), "127.0.0.1");
  EXPECT_EQ(client.Port(), workspace.ApiPort());
  EXPECT_EQ(client.ApiPath("/version"), "/version");
  EXPECT_EQ(client.GetEnvironment(), 0);
  EXPECT_EQ(client.Workspaces(), std::vector<std::string>{"w12345"});
}

// The host is the token's first workspace under KESTRAVA_HOST, on port 443, which the loopback
// mapping redirects, and paths gain /api.
TEST_F(WorkspaceClientTest, HttpsDeploymentUsesTheWorkspaceHostUnderApi) {
  LocalWorkspaceFixture::Settings settings;
  settings.https_api = true;
  LocalWorkspaceFixture workspace(settings);
  UseHttpsWorkspace(workspace);
  WorkspaceClient client;
  const ApiResponse version = client.Request("GET", "/version", "", "");
  EXPECT_EQ(version.status, 200) << version.error << version.body;
  EXPECT_EQ(client.Host(), "w12345.localhost");
  EXPECT_EQ(client.Port(), 443);
  EXPECT_EQ(client.ApiPath("/version"), "/api/version");
  EXPECT_TRUE(client.GetVersion().is_object());
  // An explicit workspace wins; the stand-in refuses one the user is not in.
  client.SetWorkspace("w99999");
  // SetWorkspace changes only the host name; no request is sent to w99999 here.
  EXPECT_EQ(client.Host(), "w99999.localhost");
  client.SetWorkspace("free-workspace");
  EXPECT_EQ(client.Request("GET", "/version", "", "").status, 200);
}

TEST_F(WorkspaceClientTest, HttpsVerifiesTheCertificateAndTheHostName) {
  LocalWorkspaceFixture::Settings settings;
  settings.https_api = true;
  LocalWorkspaceFixture workspace(settings);
  UseHttpsWorkspace(workspace);
  {
    // A name the certificate does not carry.
    WorkspaceClient client;
    // Logging in first makes sure the request below fails at the TLS step and not at login.
    ASSERT_FALSE(client.GetAccessToken().empty());
    client.SetWorkspace("w99999");
    const ApiResponse response = client.Request("GET", "/version", "", "");
    EXPECT_EQ(response.status, -1);
    EXPECT_EQ(response.error, "request to w99999.localhost failed: SSL server verification failed");
  }
  {
    // A certificate nobody trusts: only the system bundle.
    env.Set("KESTRAVA_ACCESS_TOKEN", TokenWithGroups({"/w12345"}));
    // Without SSL_CERT_FILE only the system bundle is trusted. The login state is reset so that
    // this client takes the new environment token.
    env.Unset("SSL_CERT_FILE");
    TestSeams::ResetProcessLoginState();
    WorkspaceClient client;
    const ApiResponse response = client.Request("GET", "/version", "", "");
    EXPECT_EQ(response.status, -1);
    EXPECT_EQ(response.error, "request to w12345.localhost failed: SSL server verification failed");
  }
}

TEST_F(WorkspaceClientTest, HostFollowsTheTokenAndSetWorkspace) {
  env.Set("KESTRAVA_ENV", "staging");
  env.Set("KESTRAVA_HOST", "example.test");
  struct Case {
    std::vector<std::string> groups;
    std::string host;
  };
  // The host is the first group's workspace, or free-workspace when no group names one, placed
  // under example.test.
  const Case cases[] = {{{"/w00001", "/w00002"}, "w00001.example.test"},
                        {{"/admins"}, "free-workspace.example.test"},
                        {{}, "free-workspace.example.test"}};
  for (const auto& c : cases) {
    // Reset each round so that the new environment token is read again instead of one kept from
    // before.
    TestSeams::ResetProcessLoginState();
    env.Set("KESTRAVA_ACCESS_TOKEN", TokenWithGroups(c.groups));
    WorkspaceClient client;
    EXPECT_EQ(client.Host(), c.host);
  }
  TestSeams::ResetProcessLoginState();
  env.Set("KESTRAVA_ACCESS_TOKEN", TokenWithGroups({"/w00001"}));
  WorkspaceClient client;
  EXPECT_EQ(client.Host(), "w00001.example.test");
  // SetWorkspace overrides the token's workspace on a client that already exists.
  client.SetWorkspace("w54321");
  EXPECT_EQ(client.Host(), "w54321.example.test");
  // KESTRAVA_WORKSPACE, set before a client is made, also overrides the token's groups.
  env.Set("KESTRAVA_WORKSPACE", "w11111");
  WorkspaceClient configured;
  EXPECT_EQ(configured.Host(), "w11111.example.test");
}

TEST_F(WorkspaceClientTest, HostIsResolvedAgainWhenTheTokenChanges) {
  env.Set("KESTRAVA_ENV", "staging");
  env.Set("KESTRAVA_HOST", "example.test");
  const std::string second = TokenWithGroups({"/w00002"});
  ScriptedServer login([&](const httplib::Request&, httplib::Response& response) {
    // The login server answers every request with the second token, which names w00002.
    response.set_content(json{{"access_token", second}}.dump(), "application/json");
  });
  TestSeams::SetLoginServerUrl(login.Url());
  // Two seconds of life leave at least one whole second before the first
  // resolution, however loaded the machine; then wait for the expiry itself.
  const std::string first = TokenWithGroups({"/w00001"}, 2);
  // Saved with a refresh token, so once the first token lapses the client can get the next one
  // from the login server.
  TokenFile().Save({first, "refresh"});
  WorkspaceClient client;
  EXPECT_EQ(client.Host(), "w00001.example.test");
  while (!IsTokenExpired(first)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The host is worked out again from the new token, and only one login request was needed to get
  // it.
  EXPECT_EQ(client.Host(), "w00002.example.test");
  EXPECT_EQ(login.Requests(), 1);
}

TEST_F(WorkspaceClientTest, RefusesUnknownMethodsWithoutTraffic) {
  ScriptedServer api(
      [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  UseScriptedApi(api);
  WorkspaceClient client;
  // Methods are matched exactly, so lowercase "get" is refused like HEAD, OPTIONS and the empty
  // name. Each is refused with the method echoed in the error and without any connection.
  for (const char* method : {"OPTIONS", "get", "HEAD", ""}) {
    const ApiResponse response = client.Request(method, "/version", "", "");
    EXPECT_EQ(response.status, -1);
    EXPECT_EQ(response.error, std::string("unsupported method ") + method);
    EXPECT_EQ(response.body, "");
  }
  EXPECT_EQ(api.Requests(), 0);
}

TEST_F(WorkspaceClientTest, PlainHttpGoesOnlyToLoopbackHosts) {
  // Each refused host is mapped to the scripted API, so a request that went
  // out at all would reach it (and nothing reaches another machine).
  ScriptedServer api(KestravaTest::Answer(200, R"({"version":"1"})"));
  // Names that only contain a loopback name or address are refused, and so is a private address.
  for (const char* host : {"example.com", "10.0.0.1", "localhost.evil.com", "127.0.0.1.nip.io"}) {
    UseScriptedApi(api);
    env.Set("KESTRAVA_HOST", host);
    TestSeams::MapHostToLoopback(host, api.Port());
    WorkspaceClient client;
    const ApiResponse response = client.Request("GET", "/version", "", "");
    EXPECT_EQ(response.status, -1) << host;
    EXPECT_EQ(response.error, std::string("request to ") + host +
                                  " failed: plain HTTP (KESTRAVA_ENV=local) is only used for "
                                  "loopback hosts (localhost, 127.0.0.0/8, ::1)");
    std::string error;
    testing::internal::CaptureStdout();
    // SubmitExecution returns null and reports the same error through its out-parameter. What it
    // prints on standard output is captured and dropped.
    EXPECT_TRUE(client.SubmitExecution("s", json::object(), &error).is_null()) << host;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, response.error);
  }
  EXPECT_EQ(api.Requests(), 0);

  UseScriptedApi(api);
  WorkspaceClient loopback;
  EXPECT_EQ(loopback.Request("GET", "/version", "", "").status, 200);
  // The loopback host itself is accepted, and its request is the only one the server ever saw.
  EXPECT_EQ(api.Requests(), 1);
}

TEST_F(WorkspaceClientTest, SendsEachMethodWithTokenAndAcceptEncoding) {
  std::vector<std::string> seen;
  std::mutex mutex;
  // Records method, path, body, Content-Type, Accept-Encoding and the first seven characters of
  // Authorization ("Bearer "). A mutex guards `seen` because the handler runs on the server's
  // threads.
  ScriptedServer api([&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(request.method + " " + request.path + " " + request.body + " " +
                   request.get_header_value("Content-Type") + " | " +
                   request.get_header_value("Accept-Encoding") + " | " +
                   request.get_header_value("Authorization").substr(0, 7));
    response.set_content("{}", "application/json");
  });
  UseScriptedApi(api);
  WorkspaceClient client;
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    // Every call passes a body, yet GET and DELETE arrive with neither a body nor a Content-Type,
    // hence the blanks in their expected lines.
    EXPECT_EQ(client.Request(method, "/x", "{\"a\":1}", "application/json").status, 200);
  }
  const std::vector<std::string> expected = {
      "GET /x   | gzip, deflate | Bearer ",
      "POST /x {\"a\":1} application/json | gzip, deflate | Bearer ",
      "PUT /x {\"a\":1} application/json | gzip, deflate | Bearer ",
      "PATCH /x {\"a\":1} application/json | gzip, deflate | Bearer ",
      "DELETE /x   | gzip, deflate | Bearer "};
  EXPECT_EQ(seen, expected);
}

TEST_F(WorkspaceClientTest, TransportFailuresAndErrorStatusesAreValues) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  WorkspaceClient client;
  // An HTTP error status is an ordinary response: a 404 keeps its JSON body and leaves error
  // empty.
  const ApiResponse missing = client.Request("GET", "/simulations/nothing-here", "", "");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(json::parse(missing.body).is_object()) << missing.body;
  EXPECT_EQ(missing.error, "");

  // Nothing listens on a free port, so the connection fails. Only such a transport failure gives
  // status -1 and an error, and GetVersion then returns null.
  env.Set("KESTRAVA_PORT", std::to_string(KestravaTest::FreeLoopbackPort()));
  WorkspaceClient refused;
  const ApiResponse response = refused.Request("GET", "/version", "", "");
  EXPECT_EQ(response.status, -1);
  EXPECT_EQ(response.error, "request to 127.0.0.1 failed: Could not establish connection");
  EXPECT_TRUE(refused.GetVersion().is_null());
}

TEST_F(WorkspaceClientTest, ASilentServerCannotHangARequest) {
  // The default time-outs must fall within these bounds: connect up to a minute, read and write
  // between one and ten minutes.
  const HttpTimeoutSettings defaults = HttpTimeouts();
  EXPECT_GT(defaults.connect.count(), 0);
  EXPECT_LE(defaults.connect, std::chrono::seconds(60));
  EXPECT_GE(defaults.read, std::chrono::seconds(60));  // a large upload's answer may take a while
  EXPECT_LE(defaults.read, std::chrono::seconds(600));
  EXPECT_GE(defaults.write, std::chrono::seconds(60));
  EXPECT_LE(defaults.write, std::chrono::seconds(600));

  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  WorkspaceClient client;
  // The token is fetched while the default time-outs still apply, so the short ones affect only
  // the timed request.
  ASSERT_FALSE(client.GetAccessToken().empty());
  TestSeams::SetHttpTimeouts(std::chrono::milliseconds(500), std::chrono::milliseconds(300),
                             std::chrono::milliseconds(300));
  // The server holds the request for 1500 ms against a 300 ms read time-out. The request must fail
  // with a read error before the hold ends, checked as under 1400 ms.
  workspace.HoldRequests(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  const ApiResponse response = client.Request("GET", "/version", "", "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_EQ(response.status, -1);
  EXPECT_EQ(response.error, "request to 127.0.0.1 failed: Failed to read connection");
  // Zero ends the hold.
  workspace.HoldRequests(std::chrono::milliseconds(0));
}

TEST_F(WorkspaceClientTest, UploadsAreCompressedByDefault) {
  std::string encoding;
  std::string received;  // as the server's library decompressed it
  ScriptedServer api([&](const httplib::Request& request, httplib::Response& response) {
    encoding = request.get_header_value("Content-Encoding");
    received = request.body;
    response.status = 201;
  });
  UseScriptedApi(api);
  WorkspaceClient client;
  // Small, and larger than any one piece of the compressor's output.
  std::string large = "[";
  // About a hundred thousand varied numbers, so the compressed body comes out in more than one
  // piece.
  for (int i = 0; i < 100000; ++i) large += std::to_string(i * 7919 % 100003) + ",";
  large.back() = ']';
  for (const std::string& document : {std::string("{\"a\":1}"), large}) {
    EXPECT_EQ(client.PostJson("/x", document).status, 201);
    EXPECT_EQ(encoding, "gzip");
    EXPECT_EQ(received, document);
  }
  // Neither upload was refused, so the process-wide flag stays false.
  EXPECT_FALSE(CompressedUploadsRefused());
}

TEST_F(WorkspaceClientTest, ARefusedCompressedUploadFallsBackOncePerProcess) {
  // Each refusal status starts from a reset login state and no token file. The first refused
  // compressed upload is sent again uncompressed, one notice is printed, and the flag is set. A
  // second client in the same process then sends uncompressed at once and prints nothing.
  for (int refusal : {415, 400}) {
    TestSeams::ResetProcessLoginState();
    TokenFile().Remove();  // the last stand-in's login
    LocalWorkspaceFixture workspace;
    UseLocalWorkspace(workspace);
    workspace.RefuseCompressedUploads(refusal);
    WorkspaceClient client;
    const std::string document = R"({"parameters":{"gain":2}})";
    testing::internal::CaptureStdout();
    const ApiResponse first = client.PostJson("/simulations/fallback/inputs", document);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[api] server does not accept compressed uploads; sending them uncompressed\n");
    EXPECT_GE(first.status, 200);
    EXPECT_LE(first.status, 299);
    EXPECT_TRUE(CompressedUploadsRefused());
    testing::internal::CaptureStdout();
    WorkspaceClient second;
    EXPECT_LE(second.PostJson("/simulations/fallback/inputs", document).status, 299);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // GetInputs returns the document, so the uncompressed upload was stored as sent.
    EXPECT_EQ(second.GetInputs("fallback"), json::parse(document));
  }
}

TEST_F(WorkspaceClientTest, OnlyQualifyingRefusalsAreRetried) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    int requests;
  };
  // Only 415, and 400 with a JSON object whose code is the string "VALIDATION_ERROR", bring a
  // second, uncompressed try, so two requests. Every other answer is returned as it came after one
  // request. When the retry meets the same refusal, its response is returned, nothing is printed
  // and the flag stays false.
  const Case cases[] = {
      {"400 not JSON", 400, "bad", 1},
      {"400 code number", 400, R"({"code":7})", 1},
      {"400 other code", 400, R"({"code":"OTHER"})", 1},
      {"400 array", 400, R"(["VALIDATION_ERROR"])", 1},
      {"500", 500, R"({"code":"VALIDATION_ERROR"})", 1},
      {"400 VALIDATION_ERROR both times", 400, R"({"code":"VALIDATION_ERROR"})", 2},
      {"415 both times", 415, "", 2},
  };
  for (const auto& c : cases) {
    // Reset before each case so no state from an earlier case carries over into this one.
    TestSeams::ResetProcessLoginState();
    ScriptedServer api(KestravaTest::Answer(c.status, c.body));
    UseScriptedApi(api);
    WorkspaceClient client;
    testing::internal::CaptureStdout();
    const ApiResponse response = client.PostJson("/x", "{}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.body, c.body) << c.what;
    EXPECT_EQ(api.Requests(), c.requests) << c.what;
    EXPECT_FALSE(CompressedUploadsRefused()) << c.what;
  }
}

}  // namespace
}  // namespace KestravaBase
