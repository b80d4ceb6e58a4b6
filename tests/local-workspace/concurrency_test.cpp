// Many clients submitting at once: every execution is stored exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/local-workspace/test_clients.h"

using KestravaBase::ordered_json;
using KestravaTest::JsonOf;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

// Starts fifty threads, each of which posts twenty JSON executions to the same simulation over a
// new connection, with compression turned on for every other request. Each thread records the
// returned id with its (client, n) pair in a map guarded by a mutex; the failure count is atomic
// so it can be read after the joins. One listing is then read back, each record is fetched by its
// id and matched to the pair that produced it, and every pair must appear exactly once.
TEST(ApiConcurrency, FiftyClientsSubmittingLoseNothing) {
  constexpr int kClients = 50;
  constexpr int kEach = 20;
  LocalWorkspaceFixture workspace;
  const std::string token = workspace.TokenFor("demo");

  std::mutex mutex;
  std::map<std::string, std::pair<int, int>> submitted;  // id -> (client, n)
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int n = 0; n < kEach; ++n) {
        // A new connection per request, as the kit makes them; half gzip.
        httplib::Client api("127.0.0.1", workspace.ApiPort());
        api.set_bearer_token_auth(token.c_str());
        // (c + n) % 2 alternates per request and is offset per client, so at any moment roughly
        // half the threads are sending gzip.
        api.set_compress((c + n) % 2 == 0);
        const ordered_json document = {
            {"parameters", {{"Kestrava.BinaryFingerprint", c}, {"client", c}, {"n", n}}}};
        const auto result =
            api.Post("/simulations/load/executions", document.dump(), "application/json");
        if (StatusOf(result) != 201) {
          ++failures;
          std::lock_guard<std::mutex> lock(mutex);
          ADD_FAILURE() << "client " << c << " request " << n << ": status " << StatusOf(result)
                        << " " << httplib::to_string(result.error());
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Keying by id catches duplicates: an id returned twice would overwrite its entry and
        // leave the map short of 1000.
        submitted[JsonOf(result)["id"].get<std::string>()] = {c, n};
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(failures.load(), 0);
  ASSERT_EQ(submitted.size(),
            static_cast<std::size_t>(kClients * kEach));  // identifiers are unique

  auto api = KestravaTest::ApiClient(workspace, token);
  // The whole set must fit on this one page, because seen is later required to hold all 1000
  // pairs.
  const auto page = JsonOf(api->Get("/simulations/load/executions?limit=1000"));
  EXPECT_EQ(page["total"], kClients * kEach);
  std::map<std::pair<int, int>, int> seen;
  for (const auto& item : page["items"]) {
    const auto record =
        JsonOf(api->Get(("/simulations/load/executions/" + item["id"].get<std::string>()).c_str()));
    const auto& expected = submitted.at(item["id"].get<std::string>());
    EXPECT_EQ(record["parameters"]["client"], expected.first);
    EXPECT_EQ(record["parameters"]["n"], expected.second);
    ++seen[{record["parameters"]["client"].get<int>(), record["parameters"]["n"].get<int>()}];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kClients * kEach));
  for (const auto& entry : seen) EXPECT_EQ(entry.second, 1);
  // Client 7 sent kEach documents whose Kestrava.BinaryFingerprint is 7, and the count read at
  // this path must equal that 20.
  EXPECT_EQ(JsonOf(api->Get("/simulations/load/7"))["count"], kEach);
}
