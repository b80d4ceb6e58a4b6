#pragma once
// Authorization codes of the browser sign-in: each is used once, expires
// quickly, and is bound to the client, the redirect address and the PKCE
// challenge of the request that produced it.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace KestravaBase::LocalWorkspace {

struct CodeGrant {
  std::string client_id;
  std::string redirect_uri;
  std::string username;
  std::string scope;
  std::string code_challenge;  // S256; empty when the request sent none
};

class AuthorizationCodes {
 public:
  explicit AuthorizationCodes(std::chrono::seconds lifetime) : lifetime_(lifetime) {}
  AuthorizationCodes(const AuthorizationCodes&) = delete;
  AuthorizationCodes& operator=(const AuthorizationCodes&) = delete;

  // A new code for the grant.
  std::string Issue(const CodeGrant& grant);
  // The grant of a known code that has not expired. The code is gone
  // afterwards in every case, so a second use (or a guess after a failed
  // check by the caller) finds nothing.
  std::optional<CodeGrant> Redeem(const std::string& code);

 private:
  struct Entry {
    CodeGrant grant;
    std::chrono::steady_clock::time_point expires;
  };
  void DropExpired(std::chrono::steady_clock::time_point now);

  const std::chrono::seconds lifetime_;
  std::mutex mutex_;
  std::map<std::string, Entry> codes_;
};

}  // namespace KestravaBase::LocalWorkspace
