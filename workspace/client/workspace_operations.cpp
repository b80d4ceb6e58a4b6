// The resource operations of the Workspace REST API.
#include "workspace/client/http_client.h"
#include "workspace/client/workspace_client.h"
#include "workspace/utils/url_encode.h"

namespace KestravaBase {
namespace {

json ParsedBody(const std::string& body) {
  // Parsing without exceptions marks bad JSON as discarded, and that is turned into null, so to
  // callers an unparsable body looks the same as a refused status.
  json value = json::parse(body, nullptr, false);
  return value.is_discarded() ? json() : value;
}

// The parsed body when the status is `wanted` (any received status when
// `wanted` is 0); null otherwise.
json BodyOn(const ApiResponse& response, int wanted) {
  // A negative status means no response was received; it is refused even when any status is
  // wanted.
  if (response.status < 0) return nullptr;
  if (wanted != 0 && response.status != wanted) return nullptr;
  return ParsedBody(response.body);
}

const char kJson[] = "application/json";

std::string SimulationPath(const std::string& simulation) {
  return "/simulations/" + UrlEncode(simulation);
}

}  // namespace

json WorkspaceClient::GetVersion() { return BodyOn(Request("GET", "/version", "", ""), 200); }

json WorkspaceClient::GetInputs(const std::string& simulation) {
  return BodyOn(Request("GET", SimulationPath(simulation) + "/inputs", "", ""), 200);
}

json WorkspaceClient::GetPendingInputs(const std::string& simulation) {
  // Sends the same request as GetInputs and returns its result unchanged.
  return GetInputs(simulation);
}

void WorkspaceClient::PostInputs(const std::string& simulation, const json& inputs) {
  PostJson(SimulationPath(simulation) + "/inputs", inputs.dump());
}

void WorkspaceClient::DeleteSimulation(const std::string& simulation) {
  // The status is discarded, so a failed delete is not reported to the caller.
  Request("DELETE", SimulationPath(simulation), "", "");
}

json WorkspaceClient::GetSimulation(const std::string& simulation) {
  // With wanted 0 the body of any received status is returned, so an error body comes back too and
  // callers must tell it apart from a simulation.
  return BodyOn(Request("GET", SimulationPath(simulation), "", ""), 0);
}

json WorkspaceClient::ListSimulations(const std::string& scope, int limit, int offset) {
  return BodyOn(Request("GET",
                        "/simulations?scope=" + scope + "&limit=" + std::to_string(limit) +
                            "&offset=" + std::to_string(offset),
                        "", ""),
                200);
}

std::set<std::string> WorkspaceClient::UserSimulationIds() {
  std::set<std::string> ids;
  // Only the first page, at most 50 simulations of scope "user", is read. A reply that is not an
  // object or lacks "items" yields an empty set.
  const json page = ListSimulations("user", 50, 0);
  if (!page.is_object() || !page.contains("items")) return ids;
  for (const auto& item : page["items"]) {
    // Items without an "id" are skipped, and the set drops duplicate ids.
    if (item.is_object() && item.contains("id")) ids.insert(item["id"].get<std::string>());
  }
  return ids;
}

json WorkspaceClient::ListExecutions(const std::string& simulation, int limit, int offset) {
  return BodyOn(Request("GET",
                        SimulationPath(simulation) + "/executions?limit=" + std::to_string(limit) +
                            "&offset=" + std::to_string(offset),
                        "", ""),
                200);
}

json WorkspaceClient::GetExecution(const std::string& simulation, const std::string& execution) {
  return BodyOn(
      Request("GET", SimulationPath(simulation) + "/executions/" + UrlEncode(execution), "", ""),
      0);
}

json WorkspaceClient::ListUsers(int limit, int offset) {
  return BodyOn(
      Request("GET", "/users?limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset),
              "", ""),
      200);
}

json WorkspaceClient::CreateUser(const std::string& email, const std::string& role) {
  const json body = {{"email", email}, {"role", role}};
  // Only a 201 reply counts as created; any other status returns null.
  return BodyOn(Request("POST", "/users", body.dump(), kJson), 201);
}

json WorkspaceClient::GetUser(const std::string& user) {
  return BodyOn(Request("GET", "/users/" + UrlEncode(user), "", ""), 0);
}

json WorkspaceClient::SetUserRole(const std::string& user, const std::string& role) {
  const json body = {{"role", role}};
  return BodyOn(Request("PATCH", "/users/" + UrlEncode(user), body.dump(), kJson), 200);
}

void WorkspaceClient::DeleteUser(const std::string& user) {
  Request("DELETE", "/users/" + UrlEncode(user), "", "");
}

json WorkspaceClient::GetAgent() { return BodyOn(Request("GET", "/agent", "", ""), 0); }

json WorkspaceClient::PostAgentCommand(const std::string& command) {
  const json body = {{"command", command}};
  // Any received status returns its parsed body, as GetAgent does.
  return BodyOn(Request("POST", "/agent", body.dump(), kJson), 0);
}

json WorkspaceClient::GenerateProject(const json& request) {
  // Uses Exchange, whose reply carries headers, so that Content-Disposition can be read.
  const HttpReply reply = Exchange("POST", "/generateProject", request.dump(), kJson);
  if (reply.status != 200) return nullptr;
  // The body is kept as the raw string, not parsed as JSON. "filename" holds the whole
  // Content-Disposition value as sent, not only the name inside it.
  json result = {{"status", "ok"}, {"body", reply.body}};
  if (reply.HasHeader("Content-Disposition"))
    result["filename"] = reply.Header("Content-Disposition");
  return result;
}

}  // namespace KestravaBase
