#pragma once
// The two OAuth clients registered in the realm: "kestrava-ci" (password
// grant) and "kestrava-workspace" (browser sign-in with the authorization-code
// grant). Both may refresh. A client without a secret is public.
#include <string>
#include <vector>

namespace KestravaBase::LocalWorkspace {

struct OAuthClient {
  std::string id;
  std::string secret;                      // empty: public client
  std::vector<std::string> grant_types;    // "password", "authorization_code", "refresh_token"
  std::vector<std::string> redirect_uris;  // exact addresses the browser may be sent back to

  bool Allows(const std::string& grant_type) const;
  bool MayRedirectTo(const std::string& uri) const;
  // A public client accepts any secret (or none); a confidential one only its
  // own, compared in constant time.
  bool Authenticates(const std::string& presented_secret) const;
};

class OAuthClients {
 public:
  OAuthClients(const std::string& ci_secret, const std::string& workspace_secret,
               const std::vector<std::string>& redirect_uris);
  // nullptr for an unknown client.
  const OAuthClient* Find(const std::string& id) const;

 private:
  std::vector<OAuthClient> clients_;
};

inline const char kCiClientId[] = "kestrava-ci";
inline const char kWorkspaceClientId[] = "kestrava-workspace";

}  // namespace KestravaBase::LocalWorkspace
