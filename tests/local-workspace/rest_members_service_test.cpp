// The workspace's users, the agent and project generation.
#include <gtest/gtest.h>

#include "tests/local-workspace/test_clients.h"

using KestravaBase::ordered_json;
using KestravaTest::JsonOf;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

// The fixture starts with one user, "demo", so the list shows a total of 1 with that user first.
// The test then creates a viewer and finds the same email refused with 409 even under another
// role. It raises the role to admin, then checks that deleting twice and changing an unknown id
// both end in 404.
TEST(ApiUsers, ListCreateChangeAndDelete) {
  LocalWorkspaceFixture workspace;
  auto api = KestravaTest::ApiClient(workspace, workspace.TokenFor("demo"));
  const auto listed = JsonOf(api->Get("/users?limit=10&offset=0"));
  EXPECT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["items"][0]["id"], "demo");

  const auto created =
      api->Post("/users", R"({"email": "ann@example.org", "role": "viewer"})", "application/json");
  ASSERT_EQ(StatusOf(created), 201);
  // The id is assigned by the server and read from the 201 reply; every later path is built from
  // it.
  const std::string id = JsonOf(created)["id"];
  EXPECT_EQ(JsonOf(api->Get(("/users/" + id).c_str()))["email"], "ann@example.org");
  EXPECT_EQ(StatusOf(api->Post("/users", R"({"email": "ann@example.org", "role": "member"})",
                               "application/json")),
            409);

  const auto changed =
      api->Patch(("/users/" + id).c_str(), R"({"role": "admin"})", "application/json");
  ASSERT_EQ(StatusOf(changed), 200);
  EXPECT_EQ(JsonOf(changed)["role"], "admin");
  EXPECT_EQ(StatusOf(api->Delete(("/users/" + id).c_str())), 200);
  EXPECT_EQ(StatusOf(api->Get(("/users/" + id).c_str())), 404);
  EXPECT_EQ(StatusOf(api->Delete(("/users/" + id).c_str())), 404);
  EXPECT_EQ(StatusOf(api->Patch("/users/nobody", R"({"role": "admin"})", "application/json")), 404);

  // Each body is refused with 400 and code VALIDATION_ERROR: an email without "@", a missing role,
  // a number for the email, and a JSON array in place of an object. Streaming the body after each
  // expectation names the failing case.
  for (const char* bad : {R"({"email": "no-at", "role": "member"})", R"({"email": "a@b"})",
                          R"({"email": 1, "role": "x"})", "[]"}) {
    const auto refused = api->Post("/users", bad, "application/json");
    EXPECT_EQ(StatusOf(refused), 400) << bad;
    EXPECT_EQ(JsonOf(refused)["code"], "VALIDATION_ERROR") << bad;
  }
  // An empty role is refused on change too, not only on create.
  EXPECT_EQ(StatusOf(api->Patch("/users/demo", R"({"role": ""})", "application/json")), 400);
}

// The agent reports available as false. A well-formed command gets 501 NOT_IMPLEMENTED, while a
// command that is not a string is still checked and gets 400.
TEST(ApiService, TheAgentSaysItIsAbsent) {
  LocalWorkspaceFixture workspace;
  auto api = KestravaTest::ApiClient(workspace, workspace.TokenFor("demo"));
  EXPECT_EQ(JsonOf(api->Get("/agent"))["available"], false);
  const auto command = api->Post("/agent", R"({"command": "restart"})", "application/json");
  EXPECT_EQ(StatusOf(command), 501);
  EXPECT_EQ(JsonOf(command)["code"], "NOT_IMPLEMENTED");
  EXPECT_EQ(StatusOf(api->Post("/agent", R"({"command": 1})", "application/json")), 400);
}

// Generation returns C source as a download named after the project, with the name put into the
// kv_simulation_create call and no "@NAME@" placeholder left. Names such as "../x" or one holding
// a quote, an empty name and a missing name all get 400; a GET on the path gets 405.
TEST(ApiService, GeneratesASimulationSourceFile) {
  LocalWorkspaceFixture workspace;
  auto api = KestravaTest::ApiClient(workspace, workspace.TokenFor("demo"));
  const auto project = api->Post("/generateProject", R"({"name": "pump_1"})", "application/json");
  ASSERT_EQ(StatusOf(project), 200);
  EXPECT_EQ(project->get_header_value("Content-Disposition"), "attachment; filename=\"pump_1.c\"");
  EXPECT_NE(project->body.find("kv_simulation_create(\"pump_1\""), std::string::npos);
  EXPECT_EQ(project->body.find("@NAME@"), std::string::npos);
  for (const char* bad :
       {R"({"name": "../x"})", R"({"name": ""})", R"({})", R"({"name": "a\"b"})"}) {
    EXPECT_EQ(StatusOf(api->Post("/generateProject", bad, "application/json")), 400) << bad;
  }
  EXPECT_EQ(StatusOf(api->Get("/generateProject")), 405);
}
