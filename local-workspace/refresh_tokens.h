#pragma once
// Refresh tokens: opaque random texts, each bound to the user and the client
// it was issued to, valid until it expires.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace KestravaBase::LocalWorkspace {

struct RefreshGrant {
  std::string username;
  std::string client_id;
  std::string scope;
};

class RefreshTokens {
 public:
  explicit RefreshTokens(std::chrono::seconds lifetime) : lifetime_(lifetime) {}
  RefreshTokens(const RefreshTokens&) = delete;
  RefreshTokens& operator=(const RefreshTokens&) = delete;

  std::string Issue(const RefreshGrant& grant);
  // The grant of a known token that has not expired.
  std::optional<RefreshGrant> Find(const std::string& token);
  std::chrono::seconds Lifetime() const { return lifetime_; }

 private:
  struct Entry {
    RefreshGrant grant;
    std::chrono::steady_clock::time_point expires;
  };

  const std::chrono::seconds lifetime_;
  std::mutex mutex_;
  std::map<std::string, Entry> tokens_;
};

}  // namespace KestravaBase::LocalWorkspace
