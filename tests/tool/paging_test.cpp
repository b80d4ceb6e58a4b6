#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool/query_result.h"

namespace KestravaBase {
namespace {

using ::testing::ElementsAre;

QueryResult Page(const std::string& body, int status = 200) {
  return MakeQueryResult(status, body, "", "GET", "/p");
}

// A server of canned pages, recording the paths asked for.
struct PagedServer {
  explicit PagedServer(std::vector<QueryResult> canned) : pages(std::move(canned)) {}
  std::vector<QueryResult> pages;
  std::vector<std::string> asked;
  QueryResult operator()(const std::string& path) {
    asked.push_back(path);
    if (asked.size() > pages.size()) return pages.back();
    return pages[asked.size() - 1];
  }
};

QueryResult Gather(PagedServer& server, const std::string& path = "/simulations?scope=user",
                   int size = 100) {
  return GatherPages(path, size, [&](const std::string& page) { return server(page); });
}

std::string Items(int first, int count) {
  std::string items;
  for (int i = 0; i < count; ++i)
    items += (i ? "," : "") + std::string("{\"id\":") + std::to_string(first + i) + "}";
  return "[" + items + "]";
}

TEST(MakeQueryResult, StatusBodyAndError) {
  QueryResult result = MakeQueryResult(500, "oops", "", "GET", "/simulations/s");
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.value, ordered_json("oops"));
  EXPECT_EQ(result.error, "HTTP 500 from GET /simulations/s");

  result = MakeQueryResult(204, "", "", "DELETE", "/simulations/s");
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.value.is_null());

  result = MakeQueryResult(404, R"({"b": 1, "a": 2})", "", "GET", "/x");
  EXPECT_EQ(result.value.dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(result.error, "HTTP 404 from GET /x");

  result = MakeQueryResult(-1, "", "request to h failed: refused", "GET", "/x");
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.error, "request to h failed: refused");

  EXPECT_EQ(MakeQueryResult(199, "", "", "GET", "/x").error, "HTTP 199 from GET /x");
  EXPECT_EQ(MakeQueryResult(299, "[1] x", "", "GET", "/x").value, ordered_json("[1] x"));
}

TEST(GatherPages, TotalEndsTheLoop) {
  PagedServer server{
      {Page(R"({"items": )" + Items(0, 100) + R"(, "total": 150, "limit": 100, "offset": 0})"),
       Page(R"({"items": )" + Items(100, 50) + R"(, "total": 150, "limit": 100, "offset": 100})")}};
  const QueryResult result = Gather(server);
  EXPECT_THAT(server.asked, ElementsAre("/simulations?scope=user&limit=100&offset=0",
                                        "/simulations?scope=user&limit=100&offset=100"));
  EXPECT_EQ(result.value["items"].size(), 150u);
  EXPECT_EQ(result.value["limit"], ordered_json(150));
  EXPECT_EQ(result.value["offset"], ordered_json(0));
  EXPECT_EQ(result.value["total"], ordered_json(150));
  EXPECT_EQ(result.error, "");
  // Members keep the server's order.
  std::vector<std::string> keys;
  for (const auto& member : result.value.items()) keys.push_back(member.key());
  EXPECT_THAT(keys, ElementsAre("items", "total", "limit", "offset"));
}

TEST(GatherPages, KindsOfTotal) {
  struct Case {
    const char* total;
    std::size_t requests;
  } const cases[] = {
      {"", 3},  // no total: until an empty page
      {", \"total\": 2", 1},
      {", \"total\": 2.0", 3},  // fractional kind: ignored
      {", \"total\": -1", 3},
      {", \"total\": \"2\"", 3},
      {", \"total\": 4", 2},
      {", \"total\": 0", 1},
  };
  for (const Case& c : cases) {
    PagedServer server{{Page(std::string(R"({"items": )") + Items(0, 2) + c.total + "}"),
                        Page(std::string(R"({"items": )") + Items(2, 2) + c.total + "}"),
                        Page(std::string(R"({"items": [])") + c.total + "}")}};
    Gather(server, "/e", 2);
    EXPECT_EQ(server.asked.size(), c.requests) << c.total;
    EXPECT_EQ(server.asked[0], "/e?limit=2&offset=0");
  }
}

TEST(GatherPages, RepeatedIdsAreTakenOnce) {
  PagedServer server{{Page(R"({"items": [{"id": 7}, {"id": "7"}, {"id": 8}]})"),
                      Page(R"({"items": [{"id": 8, "again": true}, {"id": 9}, 5, {"name": "x"}]})"),
                      Page(R"({"items": []})")}};
  const QueryResult result = Gather(server, "/e", 3);
  EXPECT_EQ(result.value["items"].dump(),
            R"([{"id":7},{"id":"7"},{"id":8},{"id":9},5,{"name":"x"}])");
  EXPECT_EQ(server.asked.back(), "/e?limit=3&offset=7");
  EXPECT_EQ(result.value["limit"], ordered_json(6));
}

TEST(GatherPages, AServerThatIgnoresTheOffsetCannotLoopForever) {
  PagedServer with_ids{{Page(R"({"items": [{"id": 1}, {"id": 2}]})")}};
  QueryResult result = Gather(with_ids, "/e", 2);
  EXPECT_EQ(with_ids.asked.size(), 2u);
  EXPECT_EQ(result.value["items"].dump(), R"([{"id":1},{"id":2}])");

  PagedServer without_ids{{Page(R"({"items": [{"name": "a"}, 3]})")}};
  result = Gather(without_ids, "/e", 2);
  EXPECT_EQ(without_ids.asked.size(), 2u);
  EXPECT_EQ(result.value["items"].dump(), R"([{"name":"a"},3])");

  PagedServer one_empty_list{{Page(R"({"items": [[]]})")}};
  result = Gather(one_empty_list, "/e", 1);
  EXPECT_EQ(one_empty_list.asked.size(), 2u);
  EXPECT_EQ(result.value["items"].dump(), "[[]]");
  EXPECT_EQ(result.value["limit"], ordered_json(1));
}

TEST(GatherPages, AnItemWithoutIdIsTakenAgainOnlyFromItsOwnPage) {
  PagedServer server{{Page(R"({"items": [[], 3, 3]})"), Page(R"({"items": [[], 3, 4, 4]})"),
                      Page(R"({"items": []})")}};
  const QueryResult result = Gather(server, "/e", 3);
  EXPECT_EQ(server.asked.size(), 3u);
  EXPECT_EQ(result.value["items"].dump(), "[[],3,3,4,4]");
}

// Pages of fresh items without end: page n holds the ids 2n and 2n + 1, and
// "total" as `total` gives it for n.
struct EndlessServer {
  std::function<std::string(std::uint64_t)> total = [](std::uint64_t) { return ""; };
  std::uint64_t asked = 0;
  QueryResult operator()(const std::string&) {
    const std::uint64_t n = asked++;
    return Page(R"({"items": )" + Items(static_cast<int>(2 * n), 2) + total(n) + "}");
  }
};

TEST(GatherPages, AListWithoutEndStopsAtTheCeilingWithAWarning) {
  EndlessServer server;
  ::testing::internal::CaptureStderr();
  QueryResult result = GatherPages("/e", 2, [&](const std::string& page) { return server(page); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: /e had not ended after 10000 pages; stopped at 20000 items.\n");
  EXPECT_EQ(server.asked, kMaxListPages);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.value["items"].size(), 20000u);
  EXPECT_EQ(result.value["limit"], ordered_json(20000));

  // A "total" far ahead does not lift the ceiling.
  EndlessServer ahead;
  ahead.total = [](std::uint64_t) { return std::string(R"(, "total": 1000000000000000)"); };
  ::testing::internal::CaptureStderr();
  result = GatherPages(
      "/e", 2, [&](const std::string& page) { return ahead(page); }, 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: /e had not ended after 5 pages; stopped at 10 items.\n");
  EXPECT_EQ(ahead.asked, 5u);
}

TEST(GatherPages, AListThatPassesItsFirstTotalStopsWithAWarning) {
  EndlessServer server;
  server.total = [](std::uint64_t n) {
    return ", \"total\": " + std::to_string(n == 0 ? 3 : 1000);
  };
  ::testing::internal::CaptureStderr();
  const QueryResult result =
      GatherPages("/e?scope=user", 2, [&](const std::string& page) { return server(page); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: /e?scope=user listed more than the \"total\" of 3 its first page gave; "
            "stopped at 4 items.\n");
  EXPECT_EQ(server.asked, 2u);
  EXPECT_EQ(result.value["items"].size(), 4u);
  EXPECT_EQ(result.value["total"], ordered_json(1000));

  // Reaching the total, also one that grew on the way, ends the list quietly.
  EndlessServer grown;
  grown.total = [](std::uint64_t n) { return ", \"total\": " + std::to_string(n == 0 ? 3 : 4); };
  ::testing::internal::CaptureStderr();
  GatherPages("/e", 2, [&](const std::string& page) { return grown(page); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(grown.asked, 2u);
}

TEST(MakeQueryResult, ABodyNestedTooDeeplyFailsTheQuery) {
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  QueryResult result = MakeQueryResult(200, deep, "", "GET", "/simulations/s/executions/e1");
  EXPECT_EQ(result.error,
            "JSON nested deeper than 512 levels from GET /simulations/s/executions/e1");
  EXPECT_EQ(result.value, ordered_json(deep));
  result = MakeQueryResult(500, deep, "", "GET", "/x");
  EXPECT_EQ(result.error, "HTTP 500 from GET /x");
  EXPECT_EQ(result.value, ordered_json(deep));

  const std::string deepest_allowed = std::string(512, '[') + std::string(512, ']');
  result = MakeQueryResult(200, deepest_allowed, "", "GET", "/x");
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.value.is_array());
}

TEST(GatherPages, AFailedOrOddPageIsReturnedAsItIs) {
  PagedServer failing{{Page(R"({"items": [{"id": 1}]})"), Page(R"({"message": "no"})", 500)}};
  QueryResult result = Gather(failing, "/e", 1);
  EXPECT_EQ(result.error, "HTTP 500 from GET /p");
  EXPECT_EQ(result.value.dump(), R"({"message":"no"})");

  for (const char* body : {"[1]", R"({"items": 3})", R"({"total": 3})", "text"}) {
    PagedServer odd{{Page(body)}};
    result = Gather(odd, "/e", 1);
    EXPECT_EQ(result.value, Page(body).value) << body;
    EXPECT_EQ(odd.asked.size(), 1u);
  }
}

}  // namespace
}  // namespace KestravaBase
