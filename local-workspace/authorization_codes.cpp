/*
 * Keeps one-use sign-in codes in a map guarded by a mutex. Issue stores a grant under a new random
 * code with a steady-clock expiry, and Redeem removes the code before it checks that expiry.
 */
#include "local-workspace/authorization_codes.h"

#include "local-workspace/random_token.h"

namespace KestravaBase::LocalWorkspace {

std::string AuthorizationCodes::Issue(const CodeGrant& grant) {
  const auto now = std::chrono::steady_clock::now();
  std::string code = RandomToken();
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired codes are swept only when a new one is issued.
  DropExpired(now);
  codes_[code] = Entry{grant, now + lifetime_};
  return code;
}

std::optional<CodeGrant> AuthorizationCodes::Redeem(const std::string& code) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  Entry entry = std::move(it->second);
  // The code is erased before the expiry test, so even an expired code cannot be tried twice.
  codes_.erase(it);
  if (now >= entry.expires) return std::nullopt;
  return entry.grant;
}

void AuthorizationCodes::DropExpired(std::chrono::steady_clock::time_point now) {
  for (auto it = codes_.begin(); it != codes_.end();) {
    it = now >= it->second.expires ? codes_.erase(it) : std::next(it);
  }
}

}  // namespace KestravaBase::LocalWorkspace
