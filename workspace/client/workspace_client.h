#pragma once
// The client of the Workspace REST API: one object per piece of work, with
// its own login. Outside the Local deployment requests go over HTTPS (port
// 443, certificates verified, TLS 1.2 or newer) to "<workspace>.<host>" under
// "/api"; the Local deployment speaks plain HTTP to host:port without a
// prefix. Every request carries the bearer token and "Accept-Encoding: gzip,
// deflate" and is made on a new connection.
//
//   WorkspaceClient client;
//   json version = client.GetVersion();      // null on failure
//   ApiResponse r = client.Request("GET", "/simulations", "", "");
//   std::string error;
//   client.SubmitExecution("heated-room", results, &error);
//
// Transport failures and HTTP error statuses are values, never exceptions.
// A client is used by one thread at a time.
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "workspace/client/auth_handler.h"
#include "workspace/client/workspace_config.h"

namespace KestravaBase {

class HttpClient;
struct HttpReply;

// The outcome of one request. status -1: no response (error says why) or a
// method that was refused before sending; otherwise error is empty whatever
// the status.
struct ApiResponse {
  int status = -1;
  std::string body;
  std::string error;
};

// True once an upload that the server refused compressed went through
// uncompressed; from then on uploads are sent uncompressed (per process).
bool CompressedUploadsRefused();

class WorkspaceClient {
 public:
  WorkspaceClient();
  // 0 Local, 1 Staging, 2 Production.
  explicit WorkspaceClient(int environment);
  ~WorkspaceClient();
  WorkspaceClient(const WorkspaceClient&) = delete;
  WorkspaceClient& operator=(const WorkspaceClient&) = delete;

  int GetEnvironment() const;
  std::string GetAccessToken();
  std::string Login();
  // 443 over HTTPS, else the configured port.
  int Port() const;
  // The workspaces the current token names, in token order.
  std::vector<std::string> Workspaces();
  // base path + path.
  std::string ApiPath(const std::string& path) const;
  // Uses this workspace from the next request on.
  void SetWorkspace(const std::string& workspace);

  // The API host for the current access token, resolved again after
  // SetWorkspace and whenever the token changes.
  std::string Host();

  // One request; `path` is relative to the API. Methods: GET, POST, PUT,
  // PATCH, DELETE (exactly); any other sends nothing and gives status -1 and
  // "unsupported method <method>". Without a response: status -1 and
  // "request to <host> failed: <reason>".
  ApiResponse Request(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& content_type);
  // POST of a JSON text, gzip-compressed unless the server refused that
  // before in this process. A refusal (415, or 400 with "code"
  // "VALIDATION_ERROR") is retried once uncompressed; when the retry
  // succeeds (2xx) the refusal is remembered and "[api] server does not
  // accept compressed uploads; sending them uncompressed" is printed.
  ApiResponse PostJson(const std::string& path, const std::string& body);

  // Operations. Identifiers in paths are URL-encoded; query values are not.
  // A JSON result is null when its success rule fails or the body is not
  // JSON.
  json GetVersion();                                     // 200
  json GetInputs(const std::string& simulation);         // 200
  json GetPendingInputs(const std::string& simulation);  // = GetInputs
  void PostInputs(const std::string& simulation, const json& inputs);
  void DeleteSimulation(const std::string& simulation);
  json GetSimulation(const std::string& simulation);                      // any response
  json ListSimulations(const std::string& scope, int limit, int offset);  // 200
  // The identifiers on the first page of 50 of the user's simulations.
  std::set<std::string> UserSimulationIds();
  json ListExecutions(const std::string& simulation, int limit, int offset);       // 200
  json GetExecution(const std::string& simulation, const std::string& execution);  // any
  // Submits a results document as an execution (201). Prints "UI: ..." on
  // success, the fingerprint lines always, "Execution: <id>" on success;
  // on failure *error (when given) is "HTTP <status>[ <code>][: <message>]"
  // or "request to <host> failed: <reason>". The reply, or null.
  json SubmitExecution(const std::string& simulation, const json& results, std::string* error);
  void SubmitExecution(const std::string& simulation, const json& results);
  // The same with the document already written as compact text; `fingerprint`
  // is its "parameters" member "Kestrava.BinaryFingerprint" (nullptr: no
  // fingerprint lines), so the caller need not build the document as a tree.
  json SubmitExecutionText(const std::string& simulation, const std::string& body,
                           const json* fingerprint, std::string* error);
  json ListUsers(int limit, int offset);                               // 200
  json CreateUser(const std::string& email, const std::string& role);  // 201
  json GetUser(const std::string& user);                               // any
  json SetUserRole(const std::string& user, const std::string& role);  // 200
  void DeleteUser(const std::string& user);
  json GetAgent();                                    // any
  json PostAgentCommand(const std::string& command);  // any
  // 200: {"status": "ok", "body": <text>, "filename": <Content-Disposition>}.
  json GenerateProject(const json& request);

 private:
  void ResolveHost();
  // A new client for one request: host, TLS trust, bearer token and
  // "Accept-Encoding".
  HttpClient MakeHttpClient();
  // Request with the whole reply (for headers).
  HttpReply Exchange(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& content_type);

  WorkspaceConfig config;
  AuthHandler auth;
  std::string host;
  std::string host_token;
  std::string workspace;
  std::string base_path;
  bool https = false;
};

// "Kestrava.Simulation: <simulation>" and "Kestrava.BinaryFingerprint:
// <fingerprint>[ (not submitted)]", when results["parameters"] holds
// "Kestrava.BinaryFingerprint"; nothing otherwise.
void PrintFingerprintReport(const std::string& simulation, const json& results, bool submitted,
                            std::ostream& out);
// The same lines from the fingerprint itself; nothing for nullptr.
void PrintFingerprintLines(const std::string& simulation, const json* fingerprint, bool submitted,
                           std::ostream& out);
// &results["parameters"]["Kestrava.BinaryFingerprint"], or nullptr.
const json* DocumentFingerprint(const json& results);

}  // namespace KestravaBase
