#pragma once
// Refresh tokens: opaque random texts, each bound to the user and the client
// it was issued to, valid until it expires or is used. A refresh grant takes
// the token out and issues a new one, so a token that leaked stops working
// once its owner refreshes. A user holds at most kMaxPerUser of them; issuing
// another drops the one that expires first.
#include <chrono>
#include <cstddef>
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

  static constexpr std::size_t kMaxPerUser = 32;

  std::string Issue(const RefreshGrant& grant);
  // The grant of a known token that has not expired.
  std::optional<RefreshGrant> Find(const std::string& token);
  // Takes the token out: true when it was still there (two grants racing
  // with one token get one success).
  bool Consume(const std::string& token);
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
