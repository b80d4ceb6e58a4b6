/*
 * Checks callers of the Workspace API. BearerVerifier::Check turns the Authorization header into a
 * Principal or a 401 Refusal: it has VerifyJwt check the token against the key and issuer given at
 * construction, then reads the username and the workspaces that the token's groups name.
 * WorkspaceInHost pulls a workspace label out of a Host header, and MayUseWorkspace then matches
 * such a workspace against a Principal.
 */
#include "local-workspace/access_check.h"

#include <algorithm>
#include <cctype>

#include "local-workspace/jwt.h"
#include "local-workspace/token_issuer.h"
#include "local-workspace/user_directory.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// Lowercases byte by byte. The cast to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::variant<Principal, Refusal> BearerVerifier::Check(const httplib::Request& request) const {
  const std::string header = request.get_header_value("Authorization");
  if (header.empty())
    return Refusal{401, "UNAUTHORIZED", "this request needs a bearer token (sign in first)"};
  // The scheme is compared case-insensitively, so "Bearer x" and "bearer x" both pass. The size
  // test refuses a bare "Bearer " that has no token after it.
  if (header.size() < 8 || Lower(header.substr(0, 7)) != "bearer ") {
    return Refusal{401, "UNAUTHORIZED", "the Authorization header must carry a bearer token"};
  }
  const std::string token = header.substr(7);
  const JwtCheck check = VerifyJwt(key_, token, issuer_, NowSeconds());
  if (!check.ok()) return Refusal{401, "UNAUTHORIZED", check.error};

  Principal principal;
  const auto name = check.claims.find("preferred_username");
  // A missing, non-string or empty preferred_username refuses the token even though its signature
  // and claims checked out.
  if (name == check.claims.end() || !name->is_string() || name->get<std::string>().empty()) {
    return Refusal{401, "UNAUTHORIZED", "the token names no user"};
  }
  principal.username = name->get<std::string>();
  const auto groups = check.claims.find("groups");
  // Non-string groups, and groups that WorkspaceOfGroup maps to nothing, are skipped. A token with
  // no groups claim still passes, with an empty list.
  if (groups != check.claims.end() && groups->is_array()) {
    for (const auto& group : *groups) {
      if (!group.is_string()) continue;
      if (auto workspace = WorkspaceOfGroup(group.get<std::string>()))
        principal.workspaces.push_back(*workspace);
    }
  }
  return principal;
}

std::optional<std::string> WorkspaceInHost(const std::string& host_header,
                                           const std::string& api_host) {
  std::string host = Lower(host_header);
  // Drop a port; an IPv6 literal has no workspace in it anyway.
  const auto colon = host.rfind(':');
  // For example, "w1.localhost:8443" becomes "w1.localhost". "[::1]:8443" contains ']', so it is
  // left whole.
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  const std::string suffix = "." + Lower(api_host);
  // Requiring the host to be longer than the suffix refuses the bare api host. With api host
  // "localhost", "localhost" is refused and "w1.localhost" gives "w1".
  if (host.size() <= suffix.size() ||
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  std::string workspace = host.substr(0, host.size() - suffix.size());
  // Only letters, digits and '-' may remain, so "a.b.localhost" gives "a.b", which is refused.
  const bool label = std::all_of(workspace.begin(), workspace.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
  if (!label) return std::nullopt;
  return workspace;
}

bool MayUseWorkspace(const Principal& principal, const std::string& workspace) {
  // free-workspace is open to every principal. Any other name must equal one of the token's
  // workspaces exactly.
  return workspace == kFreeWorkspace ||
         std::find(principal.workspaces.begin(), principal.workspaces.end(), workspace) !=
             principal.workspaces.end();
}

}  // namespace KestravaBase::LocalWorkspace
