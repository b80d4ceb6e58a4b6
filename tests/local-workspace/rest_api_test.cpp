// The Workspace API as the kit and the tool use it: version, pending inputs,
// submissions (plain and gzip), execution records, paging, builds and
// deletion, with the error statuses of each.
#include <gtest/gtest.h>

#include <set>

#include "tests/local-workspace/test_clients.h"

using KestravaBase::ordered_json;
using KestravaTest::JsonOf;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

namespace {

// Each test gets a new workspace and a client signed in as demo, so no stored simulations carry
// over between tests.
class RestApiTest : public testing::Test {
 protected:
  RestApiTest() : api_(KestravaTest::ApiClient(workspace_, workspace_.TokenFor("demo"))) {}

  // A results document as a simulation program submits it.
  static ordered_json Results(std::uint64_t fingerprint, int marker) {
    // A results document as submitted. The fingerprint sits under "Kestrava.BinaryFingerprint",
    // and the marker makes each submission distinct.
    return ordered_json{
        {"executionTime", "07-03-2025 14:05:09"},
        {"inputs", nullptr},
        {"parameters", {{"Kestrava.BinaryFingerprint", fingerprint}, {"marker", marker}}},
        {"results", ordered_json::array({{{"label", "y"}, {"x", {0, 1000}}, {"y", {1.5, 2}}}})}};
  }

  // Compression is switched on only for this post and then turned off again, so later calls are
  // sent plain. Returns the new id, or "" if the reply has none.
  std::string Submit(const std::string& path, const ordered_json& document, bool gzip = false) {
    api_->set_compress(gzip);
    const auto result = api_->Post(path.c_str(), document.dump(), "application/json");
    api_->set_compress(false);
    EXPECT_EQ(StatusOf(result), 201) << (result ? result->body : "no response");
    return JsonOf(result).value("id", "");
  }

  // Checks the status and returns the parsed body, which for an error holds its code and message.
  ordered_json Get(const std::string& path, int expected_status = 200) {
    const auto result = api_->Get(path.c_str());
    EXPECT_EQ(StatusOf(result), expected_status) << path;
    return JsonOf(result);
  }

  // Declared before api_, so it is constructed first; the constructor's initializer of api_ reads
  // its token.
  LocalWorkspaceFixture workspace_;
  std::unique_ptr<httplib::Client> api_;
};

TEST_F(RestApiTest, VersionIsANonEmptyStringSentGzippedToClientsThatAcceptIt) {
  const auto version = Get("/version");
  ASSERT_TRUE(version["version"].is_string());
  EXPECT_FALSE(version["version"].get<std::string>().empty());

  // With decompression off, the raw reply still shows its Content-Encoding header.
  api_->set_decompress(false);
  const auto raw = api_->Get("/version", {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_EQ(StatusOf(raw), 200);
  EXPECT_EQ(raw->get_header_value("Content-Encoding"), "gzip");
}

TEST_F(RestApiTest, PendingInputsAreStoredAsPostedAndReplaced) {
  // Before any post, the inputs give 404 NOT_FOUND.
  EXPECT_EQ(Get("/simulations/room/inputs", 404)["code"], "NOT_FOUND");
  const ordered_json document = ordered_json::parse(
      R"({"parameters": [{"name": "gain", "value": 2}], "inputs": [], "z": 1, "a": 2})");
  const auto posted = api_->Post("/simulations/room/inputs", document.dump(), "application/json");
  ASSERT_EQ(StatusOf(posted), 200);
  EXPECT_EQ(Get("/simulations/room/inputs").dump(), document.dump());  // members in their order

  api_->set_compress(true);
  // A second post replaces the stored inputs, even with a different shape and gzip compression.
  ASSERT_EQ(StatusOf(api_->Post("/simulations/room/inputs", R"({"parameters": {"gain": 3}})",
                                "application/json")),
            200);
  EXPECT_EQ(Get("/simulations/room/inputs")["parameters"]["gain"], 3);
  // Pending inputs alone make a simulation that has no executions yet.
  EXPECT_EQ(Get("/simulations/room", 404)["message"], "simulation 'room' has no executions yet");
}

TEST_F(RestApiTest, SubmissionsBecomeExecutionRecords) {
  const std::string plain = Submit("/simulations/room/executions", Results(42, 1));
  // A gzipped submission is stored like a plain one and gets its own id.
  const std::string gzipped = Submit("/simulations/room/executions", Results(42, 2), true);
  EXPECT_NE(plain, gzipped);

  const auto record = Get("/simulations/room/executions/" + gzipped);
  EXPECT_EQ(record["id"], gzipped);
  EXPECT_EQ(record["simulation"], "room");
  EXPECT_EQ(record["submittedBy"], "demo");
  EXPECT_TRUE(record["submittedAt"].is_string());
  // Removing the four fields the server adds must leave the document exactly as submitted, with
  // its members in the same order.
  ordered_json document = record;
  for (const char* added : {"id", "simulation", "submittedAt", "submittedBy"})
    document.erase(added);
  EXPECT_EQ(document.dump(), Results(42, 2).dump());  // the document as submitted

  EXPECT_EQ(Get("/simulations/room")["id"], gzipped);  // the latest
  EXPECT_EQ(Get("/simulations/room/executions/e-999", 404)["code"], "NOT_FOUND");
  EXPECT_EQ(Get("/simulations/other/executions/" + plain, 404)["code"], "NOT_FOUND");
}

TEST_F(RestApiTest, NamesInPathsArePercentDecoded) {
  // %2F decodes to "/" inside the name, so "my sim/1" is one simulation. The same name with a raw
  // "/" splits into different segments and gives 404. A bad escape ("%zz") gives 404, and a
  // decoded NUL gives 400.
  const std::string id = Submit("/simulations/my%20sim%2F1/executions", Results(7, 1));
  EXPECT_EQ(Get("/simulations/my%20sim%2F1/executions/" + id)["simulation"], "my sim/1");
  // The path /simulations/{name}/{fingerprint} returns how many executions have that build.
  EXPECT_EQ(Get("/simulations/my%20sim%2F1/7")["count"], 1);
  EXPECT_EQ(Get("/simulations/my%20sim/1/inputs", 404)["code"], "NOT_FOUND");
  EXPECT_EQ(Get("/simulations/%zz", 404)["code"], "NOT_FOUND");
  EXPECT_EQ(Get("/simulations/a%00b", 400)["code"], "VALIDATION_ERROR");
}

TEST_F(RestApiTest, ListsArePagedNewestExecutionFirst) {
  std::vector<std::string> ids;
  // ids[0] to ids[4] run from oldest to newest. Newest first with offset 1 and limit 2 gives
  // ids[3] and then ids[2].
  for (int i = 0; i < 5; ++i) ids.push_back(Submit("/simulations/room/executions", Results(1, i)));
  for (const char* name : {"b-sim", "a-sim"})
    Submit(std::string("/simulations/") + name + "/executions", Results(1, 0));

  const auto page = Get("/simulations/room/executions?limit=2&offset=1");
  EXPECT_EQ(page["total"], 5);
  EXPECT_EQ(page["limit"], 2);
  EXPECT_EQ(page["offset"], 1);
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["items"][0]["id"], ids[3]);
  EXPECT_EQ(page["items"][1]["id"], ids[2]);
  EXPECT_EQ(page["items"][0]["fingerprint"], 1);
  EXPECT_EQ(Get("/simulations/room/executions?limit=1")["items"][0]["id"], ids[4]);
  EXPECT_EQ(Get("/simulations/room/executions?offset=5")["items"].size(), 0u);
  // A limit above 1000 is clamped to 1000 rather than refused.
  EXPECT_EQ(Get("/simulations/room/executions?limit=5000")["limit"], 1000);

  // Simulations are listed by name: a-sim, b-sim, then room. Offset 2 therefore gives room, with
  // its five executions.
  const auto simulations = Get("/simulations?scope=user&limit=2&offset=0");
  EXPECT_EQ(simulations["total"], 3);
  EXPECT_EQ(simulations["items"][0]["id"], "a-sim");
  EXPECT_EQ(simulations["items"][1]["id"], "b-sim");
  EXPECT_EQ(Get("/simulations?scope=user&limit=2&offset=2")["items"][0]["executions"], 5);

  // A zero, non-numeric, negative or fractional paging value gives 400.
  for (const char* bad : {"?limit=0", "?limit=x", "?offset=-1", "?limit=1.5"}) {
    EXPECT_EQ(Get(std::string("/simulations/room/executions") + bad, 400)["code"],
              "VALIDATION_ERROR")
        << bad;
  }
  EXPECT_EQ(Get("/simulations?scope=a%20b", 400)["code"], "VALIDATION_ERROR");
  EXPECT_EQ(Get("/simulations/none/executions", 404)["code"], "NOT_FOUND");
}

TEST_F(RestApiTest, UserScopeListsOnlyTheCallersSimulations) {
  // Bob has no groups and submits on the same plain API. User scope counts only demo's simulation,
  // while workspace scope counts both.
  workspace_.AddUser("bob", "bob-pw", {});
  Submit("/simulations/mine/executions", Results(1, 0));
  auto bob = KestravaTest::ApiClient(workspace_, workspace_.TokenFor("bob"));
  ASSERT_EQ(
      StatusOf(bob->Post("/simulations/his/executions", Results(1, 0).dump(), "application/json")),
      201);
  EXPECT_EQ(Get("/simulations?scope=user")["total"], 1);
  EXPECT_EQ(Get("/simulations?scope=workspace")["total"], 2);
}

TEST_F(RestApiTest, ExecutionsAreFoundByBuildOldestFirst) {
  const std::string first = Submit("/simulations/room/executions", Results(9007199254740991ULL, 1));
  Submit("/simulations/room/executions", Results(5, 2));
  const std::string second =
      Submit("/simulations/room/executions", Results(9007199254740991ULL, 3));
  ordered_json floating = Results(0, 4);
  // A floating fingerprint of 5.0 counts as build 5, so build 5 has two executions.
  floating["parameters"]["Kestrava.BinaryFingerprint"] = 5.0;
  Submit("/simulations/room/executions", floating);

  EXPECT_EQ(
      Get("/simulations/room/9007199254740991"),
      (ordered_json{{"simulation", "room"}, {"fingerprint", 9007199254740991ULL}, {"count", 2}}));
  EXPECT_EQ(Get("/simulations/room/5")["count"], 2);
  EXPECT_EQ(Get("/simulations/room/6")["count"], 0);
  // Executions of one build are indexed oldest first; an index past the end gives 404.
  EXPECT_EQ(Get("/simulations/room/9007199254740991/0")["id"], first);
  EXPECT_EQ(Get("/simulations/room/9007199254740991/1")["id"], second);
  EXPECT_EQ(Get("/simulations/room/9007199254740991/2", 404)["code"], "NOT_FOUND");
  EXPECT_EQ(Get("/simulations/none/5", 404)["code"], "NOT_FOUND");
  // A fingerprint larger than the greatest 64-bit unsigned value gives 400, not 404.
  EXPECT_EQ(Get("/simulations/room/99999999999999999999", 400)["code"], "VALIDATION_ERROR");
}

// Deleting removes the executions and the pending inputs. A second delete gives 404, and a later
// submission gets a new id.
TEST_F(RestApiTest, DeleteRemovesTheSimulationWithEverything) {
  const std::string id = Submit("/simulations/room/executions", Results(1, 0));
  ASSERT_EQ(StatusOf(api_->Post("/simulations/room/inputs", "{}", "application/json")), 200);
  const auto deleted = api_->Delete("/simulations/room");
  ASSERT_EQ(StatusOf(deleted), 200);
  EXPECT_EQ(JsonOf(deleted)["deletedExecutions"], 1);
  EXPECT_EQ(Get("/simulations/room", 404)["message"], "no simulation 'room'");
  Get("/simulations/room/inputs", 404);
  Get("/simulations/room/executions/" + id, 404);
  EXPECT_EQ(StatusOf(api_->Delete("/simulations/room")), 404);
  // Identifiers are not handed out twice.
  EXPECT_NE(Submit("/simulations/room/executions", Results(1, 0)), id);
}

TEST_F(RestApiTest, BadBodiesAreRefusedWithCodeAndMessage) {
  struct Case {
    const char* path;
    std::string body;
    const char* content_encoding;
    int status;
    const char* code;
  };
  // Malformed or empty JSON gives INVALID_JSON, and so does nesting 300 levels deep. JSON that is
  // not an object, or that sets "id", gives VALIDATION_ERROR. A bad gzip body gives INVALID_BODY,
  // and an unknown encoding gives 415.
  const Case cases[] = {
      {"/simulations/room/executions", "{not json", nullptr, 400, "INVALID_JSON"},
      {"/simulations/room/executions", "", nullptr, 400, "INVALID_JSON"},
      {"/simulations/room/executions", "[1, 2]", nullptr, 400, "VALIDATION_ERROR"},
      {"/simulations/room/executions", R"({"id": "mine"})", nullptr, 400, "VALIDATION_ERROR"},
      {"/simulations/room/executions", std::string(300, '[') + std::string(300, ']'), nullptr, 400,
       "INVALID_JSON"},
      {"/simulations/room/executions", "not gzip at all", "gzip", 400, "INVALID_BODY"},
      {"/simulations/room/executions", "{}", "compress", 415, "UNSUPPORTED_MEDIA_TYPE"},
      {"/simulations/room/inputs", "{", nullptr, 400, "INVALID_JSON"},
      {"/simulations/room/inputs", "\"text\"", nullptr, 400, "VALIDATION_ERROR"},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // A null encoding sends no Content-Encoding header.
    if (c.content_encoding) headers.emplace("Content-Encoding", c.content_encoding);
    const auto result = api_->Post(c.path, headers, c.body, "application/json");
    EXPECT_EQ(StatusOf(result), c.status) << c.body.substr(0, 20);
    const auto reply = JsonOf(result);
    EXPECT_EQ(reply["code"], c.code) << c.body.substr(0, 20);
    EXPECT_TRUE(reply["message"].is_string());
  }
  EXPECT_EQ(Get("/simulations?scope=workspace")["total"], 0);  // nothing was stored
}

TEST_F(RestApiTest, UnknownResourcesAndMethods) {
  EXPECT_EQ(Get("/nothing", 404)["code"], "NOT_FOUND");
  EXPECT_EQ(Get("/simulations/room/unknown", 404)["code"], "NOT_FOUND");
  EXPECT_EQ(Get("/simulations//inputs", 404)["code"], "NOT_FOUND");
  // An unsupported method gives 405, and the Allow header lists the methods the path takes.
  const auto put = api_->Put("/version", "{}", "application/json");
  EXPECT_EQ(StatusOf(put), 405);
  EXPECT_EQ(put->get_header_value("Allow"), "GET");
  EXPECT_EQ(StatusOf(api_->Delete("/simulations/room/inputs")), 405);
}

// The server is built directly with port 0 for both ports, and the ports actually used are read
// after Start. The body limit is 4096 bytes.
TEST(RestApiLimits, BodiesAreLimitedAfterDecompression) {
  KestravaBase::LocalWorkspace::ServerOptions options;
  options.login_port = 0;
  options.api_port = 0;
  options.max_body_bytes = 4096;
  options.log_requests = false;
  options.users.push_back({"demo", "demo", {}});
  KestravaBase::LocalWorkspace::Server server(options);
  server.Start();
  const auto user = server.Users().Find("demo");
  httplib::Client api("127.0.0.1", server.ApiPort());
  // The access token is issued directly by the server's issuer for demo, without going through the
  // token endpoint.
  api.set_bearer_token_auth(server.Tokens().AccessToken(*user, "kestrava-ci", "openid").c_str());
  // The 10000-character body is small once gzipped but exceeds 4096 bytes after decompression, so
  // it gives 413. A small plain body then still gives 201.
  api.set_compress(true);  // a small upload that grows beyond the limit
  const std::string big = R"({"pad": ")" + std::string(10000, 'x') + "\"}";
  const auto result = api.Post("/simulations/room/executions", big, "application/json");
  EXPECT_EQ(StatusOf(result), 413);
  EXPECT_EQ(JsonOf(result)["code"], "PAYLOAD_TOO_LARGE");
  api.set_compress(false);
  EXPECT_EQ(StatusOf(api.Post("/simulations/room/executions", "{}", "application/json")), 201);
}

}  // namespace
