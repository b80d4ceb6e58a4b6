// The workspaces named by a token's "groups" claim.
#include <iostream>

#include "workspace/client/auth_handler.h"
#include "workspace/client/token_claims.h"

namespace KestravaBase {
namespace {

// "w" and exactly five decimal digits.
bool IsWorkspaceName(const std::string& text) {
  if (text.size() != 6 || text[0] != 'w') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Each string group has every '/' removed before the name check, so "/w12345" yields "w12345",
// while "/a/w12345" becomes "aw12345" and is dropped. Non-string entries are skipped. Any failure,
// including a "groups" claim that is not a list, is logged and returns the names gathered so far,
// which in that case is none.
std::vector<std::string> AuthHandler::WorkspacesFromToken(const std::string& token) {
  std::vector<std::string> workspaces;
  try {
    const json payload = DecodeUnverified(token).payload;
    if (!payload.contains("groups")) return workspaces;
    const json& groups = payload["groups"];
    if (!groups.is_array()) throw std::runtime_error("the \"groups\" claim is not a list");
    for (const auto& group : groups) {
      if (!group.is_string()) continue;
      std::string name;
      for (char c : group.get<std::string>()) {
        if (c != '/') name += c;
      }
      if (IsWorkspaceName(name)) workspaces.push_back(name);
    }
  } catch (const std::exception& e) {
    std::cerr << "Error decoding JWT: " << e.what() << std::endl;
  }
  return workspaces;
}

std::string AuthHandler::WorkspaceFromToken(const std::string& token) {
  const auto workspaces = WorkspacesFromToken(token);
  // A token with no matching group, or one that cannot be decoded, falls back to "free-workspace".
  // With several matches, the first in claim order wins.
  return workspaces.empty() ? "free-workspace" : workspaces.front();
}

}  // namespace KestravaBase
