// The test switches: refused compressed uploads, fixed answers to
// submissions, and held requests.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/local-workspace/test_clients.h"

using KestravaBase::ordered_json;
using KestravaTest::JsonOf;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

namespace {

// Sends one JSON submission, gzip-compressed when asked, and turns compression back off afterwards
// so the shared client's later calls go uncompressed whatever the result.
httplib::Result Upload(httplib::Client& api, const std::string& path, bool gzip) {
  api.set_compress(gzip);
  auto result = api.Post(path.c_str(), R"({"parameters": {}})", "application/json");
  api.set_compress(false);
  return result;
}

}  // namespace

// Both refusal statuses are tried on both upload paths: 415 answers UNSUPPORTED_MEDIA_TYPE and 400
// answers VALIDATION_ERROR, each with a string message, while an uncompressed upload still gets
// 201. The two accepted uploads plus the compressed one after switching off with 0 make the 3
// executions counted; 413 is refused with invalid_argument.
TEST(ApiSwitches, CompressedUploadsCanBeRefusedEitherWay) {
  LocalWorkspaceFixture workspace;
  auto api = KestravaTest::ApiClient(workspace, workspace.TokenFor("demo"));
  for (const int status : {415, 400}) {
    workspace.RefuseCompressedUploads(status);
    for (const char* path : {"/simulations/room/executions", "/simulations/room/inputs"}) {
      const auto refused = Upload(*api, path, true);
      EXPECT_EQ(StatusOf(refused), status) << path;
      EXPECT_EQ(JsonOf(refused)["code"],
                status == 400 ? "VALIDATION_ERROR" : "UNSUPPORTED_MEDIA_TYPE");
      EXPECT_TRUE(JsonOf(refused)["message"].is_string());
    }
    EXPECT_EQ(StatusOf(Upload(*api, "/simulations/room/executions", false)), 201);
  }
  workspace.RefuseCompressedUploads(0);
  EXPECT_EQ(StatusOf(Upload(*api, "/simulations/room/executions", true)), 201);
  EXPECT_EQ(JsonOf(api->Get("/simulations/room/executions"))["total"], 3);
  EXPECT_THROW(workspace.RefuseCompressedUploads(413), std::invalid_argument);
}

// A fixed answer replaces storage: its status comes back with a body holding only the code and
// message given, empty ones left out, so 500 with neither gives an empty object. Nothing is stored
// while it is set, hence the 404 for the simulation; StoreSubmissions ends it.
TEST(ApiSwitches, SubmissionsCanGetAFixedAnswer) {
  LocalWorkspaceFixture workspace;
  auto api = KestravaTest::ApiClient(workspace, workspace.TokenFor("demo"));
  workspace.AnswerSubmissionsWith(500);
  auto result = Upload(*api, "/simulations/room/executions", true);
  EXPECT_EQ(StatusOf(result), 500);
  EXPECT_EQ(JsonOf(result), ordered_json::object());

  workspace.AnswerSubmissionsWith(422, "", "m");
  EXPECT_EQ(JsonOf(Upload(*api, "/simulations/room/executions", false)),
            (ordered_json{{"message", "m"}}));
  workspace.AnswerSubmissionsWith(200, "C", "m");
  result = Upload(*api, "/simulations/room/executions", false);
  EXPECT_EQ(StatusOf(result), 200);
  EXPECT_EQ(JsonOf(result), (ordered_json{{"code", "C"}, {"message", "m"}}));
  EXPECT_EQ(StatusOf(api->Get("/simulations/room")), 404);  // nothing was stored

  // The compressed refusal comes first, as a retrying client meets it.
  workspace.RefuseCompressedUploads(400);
  workspace.AnswerSubmissionsWith(422, "", "m");
  EXPECT_EQ(JsonOf(Upload(*api, "/simulations/room/executions", true))["code"], "VALIDATION_ERROR");
  // Without compression the same request passes the refusal and meets the fixed 422.
  EXPECT_EQ(StatusOf(Upload(*api, "/simulations/room/executions", false)), 422);

  workspace.StoreSubmissions();
  EXPECT_EQ(StatusOf(Upload(*api, "/simulations/room/executions", false)), 201);
}

// Holding delays each answer by at least the held time, measured here from before the request; a
// hold of zero answers at once again.
TEST(ApiSwitches, HeldRequestsAreAnsweredLater) {
  LocalWorkspaceFixture workspace;
  auto api = KestravaTest::ApiClient(workspace, workspace.TokenFor("demo"));
  workspace.HoldRequests(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StatusOf(api->Get("/version")), 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  workspace.HoldRequests(std::chrono::milliseconds(0));
  EXPECT_EQ(StatusOf(api->Get("/version")), 200);
}
