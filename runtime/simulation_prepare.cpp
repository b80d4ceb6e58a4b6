// The start of a run: how it meets the Workspace (online, local or offline)
// and where its inputs come from.
#include <exception>
#include <stdexcept>

#include "runtime/command_line.h"
#include "runtime/simulation.h"
#include "workspace/client/auth_handler.h"
#include "workspace/client/workspace_client.h"
#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

const char kCiRefusesResults[] =
    "Kestrava: --results is refused in CI (CI is set): a CI run must submit its execution.";
const char kNotLoggedIn[] =
    "Kestrava workspace: not logged in. Set KESTRAVA_USERNAME and KESTRAVA_PASSWORD (or "
    "KESTRAVA_ACCESS_TOKEN), or sign in with the printed link.";
const char kUnreachable[] = "Kestrava workspace: cannot reach the workspace API.";
const char kLocalRunNotLoggedIn[] =
    "Kestrava workspace: not logged in, which a local run (--inputs with --results) needs too. Set "
    "KESTRAVA_ACCESS_TOKEN (or KESTRAVA_USERNAME and KESTRAVA_PASSWORD), or sign in with the "
    "printed "
    "link.";

// CI set to anything but "", "0" or "false": a CI run must be recorded.
bool InCi() {
  const std::string ci = GetEnv("CI");
  return !ci.empty() && ci != "0" && ci != "false";
}

}  // namespace

void Simulation::PrepareRun() {
  const CommandLine& options = CommandLine::Get();
  if (!options.error.empty()) throw std::runtime_error("Kestrava: " + options.error + ".");

  bool online = false;
  // A local run with its own inputs only proves who ran it; the API is not
  // asked.
  const bool login_only = !options.results.empty() && !options.inputs.empty();
  if (!options.results.empty() && InCi()) throw std::runtime_error(kCiRefusesResults);
  if (login_only) {
    if (!run_offline) RequireLogin();
  } else {
    online = UseWorkspace();
  }

  if (!options.inputs.empty()) {
    ApplyInputs(options.ReadInputs());
  } else if (online) {
    FetchInputs();
  }
  Init();
}

bool Simulation::UseWorkspace() {
  if (run_offline) return false;
  WorkspaceClient client;
  if (client.GetAccessToken().empty()) throw std::runtime_error(kNotLoggedIn);
  const json version = client.GetVersion();
  const auto found = version.is_object() ? version.find("version") : version.end();
  if (!version.is_object() || found == version.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    throw std::runtime_error(kUnreachable);
  }
  return true;
}

void Simulation::RequireLogin() {
  AuthHandler auth;
  const std::string token = auth.GetAccessToken();
  if (token.empty()) throw std::runtime_error(kLocalRunNotLoggedIn);
  const std::string problem = auth.VerifyToken(token);
  if (!problem.empty()) {
    throw std::runtime_error(
        "Kestrava workspace: a local run (--inputs with --results) needs a valid login: " +
        problem + ".");
  }
}

void Simulation::FetchInputs() {
  WorkspaceClient client;
  ApplyInputs(client.GetInputs(name));
}

void Simulation::ResetData() {
  if (!UseWorkspace()) return;
  WorkspaceClient client;
  client.DeleteSimulation(name);
}

void Simulation::ApplyInputs(const json& document) {
  if (!document.is_object()) return;
  // Applying never fails: whatever was applied before a failure stays, the
  // rest is skipped. A faulty series ends only the series load (silently,
  // inside LoadSeries), so the parameters still apply.
  try {
    const auto series = document.find("inputs");
    inputs.LoadSeries(series != document.end() ? *series : json::array());

    const auto found = document.find("parameters");
    if (found == document.end()) return;
    const json& given = *found;
    if (given.is_object()) {
      for (auto it = given.begin(); it != given.end(); ++it) SetParameter(it.key(), it.value());
    } else if (given.is_array()) {
      // The Workspace's pending inputs list parameters as {"name", "value"}.
      for (const json& item : given) {
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        const auto value = item.find("value");
        if (name == item.end() || !name->is_string() || value == item.end()) continue;
        SetParameter(name->get<std::string>(), *value);
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace KestravaBase
