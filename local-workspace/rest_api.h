#pragma once
// The Workspace REST API. Registered on the plain-HTTP server without a path
// prefix (the Local deployment), and optionally on an HTTPS server under
// "/api" with the workspace taken from the host (the Staging and Production
// shape). Every request needs a bearer token of the login server.
#include <string>
#include <vector>

#include <httplib.h>

#include "local-workspace/access_check.h"
#include "local-workspace/rest_call.h"
#include "local-workspace/test_switches.h"
#include "local-workspace/workspaces.h"

namespace KestravaBase::LocalWorkspace {

struct RestShape {
  std::string base_path;   // "" or "/api"
  bool workspace_in_host;  // the host names the workspace: <workspace>.<api_host>
  std::string api_host;
  std::size_t max_body_bytes;
};

class RestApi {
 public:
  RestApi(RestShape shape, const BearerVerifier& verifier, Workspaces& workspaces,
          const TestSwitches& switches);
  RestApi(const RestApi&) = delete;
  RestApi& operator=(const RestApi&) = delete;

  // Adds the routes; the object must outlive the server.
  void Register(httplib::Server& server);

 private:
  void Handle(const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader* reader);
  void Route(const httplib::Request& request, httplib::Response& response, BodyReader& body);
  void Dispatch(RestCall& call);

  // rest_simulations.cpp
  void ListSimulations(RestCall& call);
  void OneSimulation(RestCall& call, const std::string& name);
  void Inputs(RestCall& call, const std::string& name);
  void Executions(RestCall& call, const std::string& name);
  void Submit(RestCall& call, const std::string& name);
  void ExecutionById(RestCall& call, const std::string& name, const std::string& id);
  void BuildCount(RestCall& call, const std::string& name, const std::string& fingerprint);
  void BuildExecution(RestCall& call, const std::string& name, const std::string& fingerprint,
                      const std::string& index);

  // rest_members.cpp
  void Members(RestCall& call);
  void Member(RestCall& call, const std::string& id);

  // rest_service.cpp
  void Version(RestCall& call);
  void Agent(RestCall& call);
  void GenerateProject(RestCall& call);

  const RestShape shape_;
  const BearerVerifier& verifier_;
  Workspaces& workspaces_;
  const TestSwitches& switches_;
};

// The path of a request target split at "/" and percent-decoded segment by
// segment (so an encoded "/" stays inside its segment), after the base path;
// nullopt when the target lies outside it or does not decode.
std::optional<std::vector<std::string>> PathSegments(const std::string& target,
                                                     const std::string& base_path);

}  // namespace KestravaBase::LocalWorkspace
