/*
 * Keeps refresh tokens in one map from token text to grant and expiry, with every read and change
 * under a single mutex. Issue sweeps out expired entries, trims the user's oldest-expiring tokens
 * to make room, and then stores the new one. Find returns a live grant and deletes an expired
 * token it meets. Consume removes a token, so exactly one of several racing callers gets true.
 */
#include "local-workspace/refresh_tokens.h"

#include "local-workspace/random_token.h"

namespace KestravaBase::LocalWorkspace {

std::string RefreshTokens::Issue(const RefreshGrant& grant) {
  const auto now = std::chrono::steady_clock::now();
  // The token is drawn before the lock is taken, so a slow or throwing generator holds no lock and
  // leaves the map untouched.
  std::string token = RandomToken();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    it = now >= it->second.expires ? tokens_.erase(it) : std::next(it);
  }
  // The user's tokens, the first to expire first.
  std::multimap<std::chrono::steady_clock::time_point, std::map<std::string, Entry>::iterator>
      owned;
  for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
    if (it->second.grant.username == grant.username) owned.emplace(it->second.expires, it);
  }
  // Erases the user's earliest-expiring tokens until fewer than kMaxPerUser remain. With 32 held,
  // one goes, and the new token brings the count back to 32. Erasing other map entries leaves the
  // iterators stored in owned valid.
  for (auto it = owned.begin(); owned.size() >= kMaxPerUser; it = owned.erase(it))
    tokens_.erase(it->second);
  tokens_[token] = Entry{grant, now + lifetime_};
  return token;
}

std::optional<RefreshGrant> RefreshTokens::Find(const std::string& token) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  if (now >= it->second.expires) {
    tokens_.erase(it);
    return std::nullopt;
  }
  return it->second.grant;
}

bool RefreshTokens::Consume(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_.erase(token) == 1;
}

}  // namespace KestravaBase::LocalWorkspace
