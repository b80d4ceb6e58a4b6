#pragma once
// The tool's one connection to the Workspace: the project's .env file, the
// credentials it insists on, the sign-in, the workspace in use, and the
// queries the commands send. The tool never opens the browser sign-in.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "tool/query_result.h"

namespace KestravaBase {

class WorkspaceClient;

// From a command's options.
struct ConnectOptions {
  std::string envFile;    // --env; "" looks for ".env" upwards
  std::string workspace;  // --workspace; "" chooses automatically
};

// Loads the .env file in use into the environment (without overriding
// variables that hold a non-empty value) and returns its path, or "" when
// there is none or it cannot be read as a regular file. `env_option` names the
// file (a symbolic link is followed); when it is empty the nearest ".env" in
// the current directory or one of its parents is used - but one that is a
// symbolic link, is not owned by the user, or that group or others may write,
// is passed over with a warning line on standard error (once per file and
// process), since a file planted in a shared parent folder would otherwise
// choose the project root, the login, the Workspace host and the credentials
// of every run below it.
std::string LoadProjectEnvFile(const std::string& env_option);

// The fingerprint a program built from this file records
// ("Kestrava.BinaryFingerprint"); 0 when the file cannot be read.
std::uint64_t FingerprintOfFile(const std::string& path);

// "/simulations/" and the URL-encoded name.
std::string SimulationPath(const std::string& simulation);

class CliConnection {
 public:
  // Loads the .env file, checks the credentials, signs in and settles the
  // workspace. Throws std::runtime_error:
  //   Cannot read <file>                     (--env names a file that cannot be read)
  //   KESTRAVA_ACCESS_TOKEN, or KESTRAVA_USERNAME and KESTRAVA_PASSWORD, must be set
  //     in the environment or in <the .env path | a .env file (none found)>
  //   Login failed.
  //   Account belongs to multiple workspaces (<names>); pass a workspace or set
  //     KESTRAVA_WORKSPACE to pick one.
  explicit CliConnection(const ConnectOptions& options);
  ~CliConnection();
  CliConnection(const CliConnection&) = delete;
  CliConnection& operator=(const CliConnection&) = delete;

  // The .env file that was loaded; "" when none.
  const std::string& EnvFile() const { return envFile; }

  // One request; `path` is relative to the API. `body` goes out uncompressed
  // as application/json (GET and DELETE send none).
  QueryResult Request(const std::string& method, const std::string& path, const std::string& body);
  // A list query over all its pages (see GatherPages).
  QueryResult GetAllPages(const std::string& path, int page_size);

  QueryResult ListSimulations();
  QueryResult LatestExecution(const std::string& simulation);
  QueryResult ListExecutions(const std::string& simulation);
  QueryResult GetExecution(const std::string& simulation, const std::string& execution);
  QueryResult PendingInputs(const std::string& simulation);
  QueryResult SetPendingInputs(const std::string& simulation, const ordered_json& document);
  QueryResult DeleteSimulation(const std::string& simulation);
  // The number of executions run by the build with this fingerprint, and its
  // index-th execution (oldest first, from 0).
  QueryResult RunCount(const std::string& simulation, std::uint64_t fingerprint);
  QueryResult RunExecution(const std::string& simulation, std::uint64_t fingerprint,
                           std::uint64_t index);

 private:
  std::unique_ptr<WorkspaceClient> client;
  std::string envFile;
};

}  // namespace KestravaBase
