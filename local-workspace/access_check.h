#pragma once
// Who is calling the Workspace API: the bearer token of every request must be
// one of the login server's, for this realm, and not expired; on the HTTPS
// shape the workspace named in the host must be one of the caller's.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <httplib.h>

#include "local-workspace/signing_key.h"

namespace KestravaBase::LocalWorkspace {

struct Principal {
  std::string username;
  std::vector<std::string> workspaces;  // those the token's groups name (WorkspaceOfGroup)
};

struct Refusal {
  int status;
  std::string code;
  std::string message;
};

// Every signed-in user has this workspace.
inline const char kFreeWorkspace[] = "free-workspace";

class BearerVerifier {
 public:
  BearerVerifier(const SigningKey& key, std::string issuer)
      : key_(key), issuer_(std::move(issuer)) {}

  // The caller, or a 401 refusal saying what is wrong with the token.
  std::variant<Principal, Refusal> Check(const httplib::Request& request) const;

 private:
  const SigningKey& key_;
  const std::string issuer_;
};

// The workspace of a Host header of the form "<workspace>.<api_host>" with an
// optional port; nullopt for any other host.
std::optional<std::string> WorkspaceInHost(const std::string& host_header,
                                           const std::string& api_host);

// "free-workspace", or one of the caller's groups.
bool MayUseWorkspace(const Principal& principal, const std::string& workspace);

}  // namespace KestravaBase::LocalWorkspace
