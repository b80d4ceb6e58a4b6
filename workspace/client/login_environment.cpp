// The login's free functions: the expiry test, the environment token and the
// non-interactive login check.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>

#include "workspace/client/auth_handler.h"
#include "workspace/client/process_state.h"
#include "workspace/client/token_claims.h"

namespace KestravaBase {
namespace {

// "exp" in whole seconds; false when it is missing or not a number.
bool ExpirySeconds(const json& payload, std::int64_t* seconds) {
  if (!payload.contains("exp")) return false;
  const json& exp = payload["exp"];
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // An unsigned value above the int64 maximum is clamped to kMax, so it reads as never expiring
  // instead of wrapping to a negative time.
  if (exp.is_number_unsigned()) {
    const auto value = exp.get<std::uint64_t>();
    *seconds = value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
    return true;
  }
  if (exp.is_number_integer()) {
    *seconds = exp.get<std::int64_t>();
    return true;
  }
  if (exp.is_number_float()) {
    // 9.2e18 sits just below 2^63, so the cast below is always in range; values past either bound
    // clamp to the int64 limits.
    const double rounded = std::round(exp.get<double>());  // halves away from zero
    if (rounded >= 9.2e18) {
      *seconds = kMax;
    } else if (rounded <= -9.2e18) {
      *seconds = kMin;
    } else {
      *seconds = static_cast<std::int64_t>(rounded);
    }
    return true;
  }
  return false;
}

// The decision about the environment token, made once per process under the mutex and kept until
// ForgetEnvAccessToken.
struct EnvToken {
  std::mutex mutex;
  bool decided = false;
  std::string token;
};

EnvToken& TheEnvToken() {
  static EnvToken state;
  return state;
}

}  // namespace

bool IsTokenExpired(const std::string& token) {
  std::int64_t exp = 0;
  try {
    // A token that fails to decode, or lacks a numeric "exp", counts as expired.
    if (!ExpirySeconds(DecodeUnverified(token).payload, &exp)) return true;
  } catch (const std::exception&) {
    return true;
  }
  // Whole seconds: now >= exp * 10^9 ns exactly when the seconds elapsed
  // since the epoch reach exp, and nothing can overflow.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The second equal to exp already counts as expired.
  return static_cast<std::int64_t>(now) >= exp;
}

const std::string& EnvAccessToken() {
  EnvToken& state = TheEnvToken();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Only the first call reads the configuration; later calls return the kept token even if it has
  // since expired.
  if (!state.decided) {
    state.decided = true;
    state.token = WorkspaceConfig().access_token;
    // An empty configured token stays empty without a message.
    if (!state.token.empty() && IsTokenExpired(state.token)) {
      std::cerr << "KESTRAVA_ACCESS_TOKEN is expired or invalid; using the saved login instead."
                << std::endl;
      state.token.clear();
    }
  }
  return state.token;
}

void ProcessState::ForgetEnvAccessToken() {
  EnvToken& state = TheEnvToken();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Clearing decided makes the next EnvAccessToken read the configuration and check expiry again.
  state.decided = false;
  state.token.clear();
}

bool HasCredentials() {
  const WorkspaceConfig config;
  // A username needs its password to count; an unexpired environment token counts on its own.
  return (!config.username.empty() && !config.password.empty()) || !EnvAccessToken().empty();
}

void RequireNonInteractive(const std::string& program) {
  if (HasCredentials()) {
    AuthHandler auth;
    // Having credentials is not enough: a token must actually be obtained, or the process exits
    // with status 1.
    if (!auth.GetAccessToken().empty()) return;
    std::cerr << program << " failed to authenticate with provided credentials. Aborting."
              << std::endl;
    std::exit(1);
  }
  std::cerr
      << program
      << " requires KESTRAVA_USERNAME and KESTRAVA_PASSWORD (or KESTRAVA_ACCESS_TOKEN) to run "
         "non-interactively. Aborting."
      << std::endl;
  std::exit(1);
}

}  // namespace KestravaBase
