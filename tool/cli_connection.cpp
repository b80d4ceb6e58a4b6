/*
 * Sets up the tool's Workspace session and sends its queries. The constructor loads the .env file,
 * requires either a username and password or an access token, creates the WorkspaceClient and
 * checks that it holds a token. It then picks the workspace or refuses an ambiguous one. Each
 * query builds a path under SimulationPath and goes through Request, which turns the client's
 * reply into a QueryResult. List queries page through GatherPages, which also calls Request.
 */
#include "tool/cli_connection.h"

#include <stdexcept>
#include <vector>

#include "workspace/client/auth_handler.h"
#include "workspace/client/workspace_client.h"
#include "workspace/client/workspace_config.h"
#include "workspace/utils/url_encode.h"

namespace KestravaBase {
namespace {

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  // Separates names with ", ", so {"a", "b"} gives "a, b".
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

}  // namespace

CliConnection::CliConnection(const ConnectOptions& options) {
  // The file is loaded before WorkspaceConfig is built and the token is checked, so any values it
  // supplies are already in the environment.
  envFile = LoadProjectEnvFile(options.envFile);
  // Only a --env path that yields nothing is an error; finding no .env when searching upwards is
  // not.
  if (!options.envFile.empty() && envFile.empty())
    throw std::runtime_error("Cannot read " + options.envFile);

  const WorkspaceConfig config;
  // A password login needs both the username and the password to be non-empty; otherwise an access
  // token is required.
  const bool password_login = !config.username.empty() && !config.password.empty();
  if (!password_login && EnvAccessToken().empty()) {
    throw std::runtime_error(
        "KESTRAVA_ACCESS_TOKEN, or KESTRAVA_USERNAME and KESTRAVA_PASSWORD, must be set in the "
        "environment or in " +
        (envFile.empty() ? std::string("a .env file (none found)") : envFile));
  }
  client = std::make_unique<WorkspaceClient>();
  // A client that holds no token after construction counts as a failed sign-in.
  if (client->GetAccessToken().empty()) throw std::runtime_error("Login failed.");

  if (!options.workspace.empty()) {
    client->SetWorkspace(options.workspace);
  } else if (config.workspace.empty()) {
    const std::vector<std::string> workspaces = client->Workspaces();
    if (workspaces.size() > 1) {
      throw std::runtime_error("Account belongs to multiple workspaces (" +
                               JoinedNames(workspaces) +
                               "); pass a workspace or set KESTRAVA_WORKSPACE to pick one.");
    }
  }
}

CliConnection::~CliConnection() = default;

QueryResult CliConnection::Request(const std::string& method, const std::string& path,
                                   const std::string& body) {
  // The content type is always passed, even for GET and DELETE.
  const ApiResponse reply = client->Request(method, path, body, "application/json");
  return MakeQueryResult(reply.status, reply.body, reply.error, method, path);
}

QueryResult CliConnection::GetAllPages(const std::string& path, int page_size) {
  // Every page is fetched with a GET through Request, so each one gets the same error handling.
  return GatherPages(path, page_size,
                     [this](const std::string& page) { return Request("GET", page, ""); });
}

QueryResult CliConnection::ListSimulations() { return GetAllPages("/simulations?scope=user", 100); }

QueryResult CliConnection::LatestExecution(const std::string& simulation) {
  return Request("GET", SimulationPath(simulation), "");
}

QueryResult CliConnection::ListExecutions(const std::string& simulation) {
  return GetAllPages(SimulationPath(simulation) + "/executions", 1000);
}

QueryResult CliConnection::GetExecution(const std::string& simulation,
                                        const std::string& execution) {
  // The execution id is URL-encoded here, while the simulation name is encoded by SimulationPath.
  return Request("GET", SimulationPath(simulation) + "/executions/" + UrlEncode(execution), "");
}

QueryResult CliConnection::PendingInputs(const std::string& simulation) {
  return Request("GET", SimulationPath(simulation) + "/inputs", "");
}

QueryResult CliConnection::SetPendingInputs(const std::string& simulation,
                                            const ordered_json& document) {
  return Request("POST", SimulationPath(simulation) + "/inputs", document.dump());
}

QueryResult CliConnection::DeleteSimulation(const std::string& simulation) {
  return Request("DELETE", SimulationPath(simulation), "");
}

QueryResult CliConnection::RunCount(const std::string& simulation, std::uint64_t fingerprint) {
  // The fingerprint goes into the path in decimal, e.g. "/simulations/<name>/12345".
  return Request("GET", SimulationPath(simulation) + "/" + std::to_string(fingerprint), "");
}

QueryResult CliConnection::RunExecution(const std::string& simulation, std::uint64_t fingerprint,
                                        std::uint64_t index) {
  return Request(
      "GET",
      SimulationPath(simulation) + "/" + std::to_string(fingerprint) + "/" + std::to_string(index),
      "");
}

}  // namespace KestravaBase
