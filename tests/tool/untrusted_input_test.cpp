// The tool as a process against files and servers that mean harm: documents
// nested far deeper than any real one, and list queries that never end.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "support/scratch_dir.h"
#include "tests/tool/tool_process.h"
#include "workspace/utils/base64url.h"

namespace KestravaTest {
namespace {

namespace fs = std::filesystem;
using KestravaBase::ordered_json;

// Far deeper than the stack holds when a parsed value is copied or printed.
std::string Deep() { return std::string(200000, '[') + std::string(200000, ']'); }

TEST(UntrustedFiles, ADeeplyNestedFileIsNotJson) {
  ScratchDir scratch;
  const fs::path folder = fs::canonical(scratch.Path());
  std::ofstream(folder / "deep.json") << Deep();
  std::ofstream(folder / "deep-object.json") << "{\"a\": " << Deep() << "}";
  std::ofstream(folder / "in.json") << "{}";
  ExpectToolOutcomes(
      {
          {{"sweep", "deep.json", "out", "--dry-run"}, 1, "Plan deep.json is not a JSON object\n"},
          {{"sweep", "deep-object.json", "out", "--dry-run"},
           1,
           "Plan deep-object.json is not a JSON object\n"},
          {{"promote", "/bin/true", "deep-object.json"},
           2,
           "deep-object.json is missing or not a JSON object\n"},
          {{"promote", "/bin/true", "in.json", "--compare", "deep-object.json"},
           2,
           "deep-object.json is missing or not a JSON object\n"},
          {{"fetch", "set-inputs", "s", "deep.json"},
           2,
           "deep.json is missing or not valid JSON\n"},
      },
      folder);
  EXPECT_FALSE(fs::exists(folder / "out"));
}

TEST(UntrustedFiles, APlanOfTooManyRunsIsRefusedBeforeItIsExpanded) {
  ScratchDir scratch;
  const fs::path folder = fs::canonical(scratch.Path());
  // Twelve parameters of ten values: a million million runs from 530 bytes.
  std::string plan = R"({"simulation": "s", "parameters": {)";
  for (int p = 0; p < 12; ++p)
    plan += (p ? ", " : "") + std::string("\"p") + std::to_string(p) + "\": [0,1,2,3,4,5,6,7,8,9]";
  std::ofstream(folder / "plan.json") << plan << "}}";
  const ToolRun run = RunTool({"sweep", "plan.json", "out", "--dry-run"}, folder);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::EndsWith(
                           "\nPlan expands to 1000000000000 runs - at most 100000 are allowed.\n"));
  EXPECT_TRUE(fs::is_empty(folder / "out" / "runs"));
}

// A Workspace on a free 127.0.0.1 port that answers every list of executions
// as the simulation's name says - "endless" (a fresh item a page, no
// "total"), "past-total" (a fresh item a page, "total" always ahead), any
// other name the same list of one empty list whatever the offset - and one
// execution with a deep document.
class UntrustedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get(R"(/simulations/([^/]+)/executions)", [](const httplib::Request& request,
                                                         httplib::Response& response) {
      const std::uint64_t offset = std::stoull(request.get_param_value("offset"));
      const std::string item = "{\"id\": " + std::to_string(offset) + "}";
      const std::string kind = request.matches[1].str();
      std::string body;
      if (kind == "endless") {
        body = "{\"items\": [" + item + "]}";
      } else if (kind == "past-total") {
        // Always a little ahead: only the first page's total ends it.
        body = "{\"items\": [" + item + "], \"total\": " + std::to_string(offset + 2) + "}";
      } else {
        body = R"({"items": [[]]})";
      }
      response.set_content(body, "application/json");
    });
    server_.Get("/simulations/s/executions/e1",
                [](const httplib::Request&, httplib::Response& response) {
                  response.set_content(Deep(), "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Connections wait in the bound socket's queue until the server takes them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    folder_ = fs::canonical(scratch_.Path());
  }
  void TearDown() override {
    while (thread_.joinable() && !server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  ToolRun Fetch(const std::vector<std::string>& words) {
    std::vector<std::string> args{"fetch"};
    args.insert(args.end(), words.begin(), words.end());
    return RunTool(args, folder_,
                   {{"KESTRAVA_ENV", "local"},
                    {"KESTRAVA_HOST", "127.0.0.1"},
                    {"KESTRAVA_PORT", std::to_string(port_)},
                    {"KESTRAVA_ACCESS_TOKEN", Token()}});
  }

  // An access token the tool takes from its environment: it only reads the
  // expiry and the groups, the server here checks nothing.
  static std::string Token() {
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     3600;
    return KestravaBase::Base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." +
           KestravaBase::Base64UrlEncode("{\"exp\":" + std::to_string(exp) +
                                         ",\"groups\":[\"/w12345\"]}") +
           ".c2lnbmF0dXJl";
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  ScratchDir scratch_;
  fs::path folder_;
};

TEST_F(UntrustedServer, ADeeplyNestedReplyFailsTheQuery) {
  const ToolRun run = Fetch({"execution", "s", "e1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "JSON nested deeper than 512 levels from GET /simulations/s/executions/e1\n");
  EXPECT_EQ(run.out, Deep() + "\n");  // the body as text, as for any reply that is not JSON
}

TEST_F(UntrustedServer, PagingTakesNoItemTwice) {
  const ToolRun run = Fetch({"executions", "repeating"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ordered_json::parse(run.out)["items"].dump(), "[[]]");
  EXPECT_EQ(run.err, "");
}

TEST_F(UntrustedServer, PagingStopsWithAWarning) {
  ToolRun run = Fetch({"executions", "past-total"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "WARNING: /simulations/past-total/executions listed more than the \"total\" of 2 its "
            "first page gave; stopped at 3 items.\n");
  EXPECT_EQ(ordered_json::parse(run.out)["items"].size(), 3u);

  run = Fetch({"executions", "endless"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "WARNING: /simulations/endless/executions had not ended after 10000 pages; stopped at "
            "10000 items.\n");
  EXPECT_EQ(ordered_json::parse(run.out)["items"].size(), 10000u);
}

}  // namespace
}  // namespace KestravaTest
