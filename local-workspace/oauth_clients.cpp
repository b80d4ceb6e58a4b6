/*
 * Holds the realm's fixed client list and the checks that the endpoints run against a client:
 * grant types and redirect URIs are matched by exact string, and secrets are authenticated.
 * OAuthClients builds both clients once in its constructor. Find returns pointers into that
 * vector, which is never changed afterwards.
 */
#include "local-workspace/oauth_clients.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace KestravaBase::LocalWorkspace {

bool OAuthClient::Allows(const std::string& grant_type) const {
  return std::find(grant_types.begin(), grant_types.end(), grant_type) != grant_types.end();
}

bool OAuthClient::MayRedirectTo(const std::string& uri) const {
  return std::find(redirect_uris.begin(), redirect_uris.end(), uri) != redirect_uris.end();
}

bool OAuthClient::Authenticates(const std::string& presented_secret) const {
  // An empty secret marks a public client, so whatever is presented is accepted.
  if (secret.empty()) return true;
  // The lengths are checked first because CRYPTO_memcmp compares a fixed number of bytes; the time
  // taken then depends only on the length.
  return presented_secret.size() == secret.size() &&
         CRYPTO_memcmp(presented_secret.data(), secret.data(), secret.size()) == 0;
}

OAuthClients::OAuthClients(const std::string& ci_secret, const std::string& workspace_secret,
                           const std::vector<std::string>& redirect_uris) {
  // kestrava-ci gets no redirect URIs, since the grants it may use never send the browser back.
  clients_.push_back({kCiClientId, ci_secret, {"password", "refresh_token"}, {}});
  clients_.push_back({kWorkspaceClientId,
                      workspace_secret,
                      {"authorization_code", "refresh_token"},
                      redirect_uris});
}

const OAuthClient* OAuthClients::Find(const std::string& id) const {
  for (const auto& client : clients_) {
    if (client.id == id) return &client;
  }
  return nullptr;
}

}  // namespace KestravaBase::LocalWorkspace
