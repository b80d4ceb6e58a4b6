// The browser sign-in: a printed link to the login server's authorization
// page, and a loopback server that waits for the browser to come back with
// the authorization code. The link carries a fresh "state" and a PKCE S256
// challenge: only a callback with that state ends the wait, and the code is
// worthless without the verifier that only this process holds, so another
// page or local process that reaches the port can neither slip in its own
// code nor cancel the sign-in.
#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "workspace/client/auth_handler.h"
#include "workspace/client/callback_server.h"
#include "workspace/client/sign_in_pages.h"
#include "workspace/client/test_seams.h"
#include "workspace/client/token_claims.h"
#include "workspace/utils/base64url.h"

namespace KestravaBase {
namespace {

std::string RandomText(std::size_t bytes) {
  unsigned char data[64];
  if (bytes > sizeof data || RAND_bytes(data, static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes for the sign-in");
  }
  return Base64UrlEncode(std::string(reinterpret_cast<const char*>(data), bytes));
}

std::string S256Challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64UrlEncode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The first value of a query parameter, as the server decoded it.
std::optional<std::string> FirstParam(const CallbackParams& query, const std::string& name) {
  const auto found = query.lower_bound(name);
  if (found == query.end() || found->first != name) return std::nullopt;
  return found->second;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string AuthHandler::RedirectUri() const {
  const int port = TestSeams::CallbackPort();
  if (port == 9099) return LoginRedirectUri;
  return "http://localhost:" + std::to_string(port) + "/loginResult";
}

std::string AuthHandler::SignInLink() {
  sign_in_state = RandomText(24);
  code_verifier = RandomText(48);
  return RealmUrl() + "/protocol/openid-connect/auth?response_type=code&client_id=" + client_id +
         "&redirect_uri=" + RedirectUri() + "&scope=openid&state=" + sign_in_state +
         "&code_challenge=" + S256Challenge(code_verifier) + "&code_challenge_method=S256";
}

std::string AuthHandler::StartLocalServer() {
  std::string code;
  std::atomic<bool> done{false};
  const std::string expected_state = sign_in_state;

  CallbackServer callback_server("/loginResult", [&](const CallbackParams& query, bool& finished) {
    CallbackPage page;
    // Only the browser this sign-in sent away comes back with its state.
    const auto state = FirstParam(query, "state");
    if (expected_state.empty() || !state || !SameText(*state, expected_state)) {
      page.status = 400;
      page.body = SignInFailurePage();
      return page;
    }
    if (const auto given = FirstParam(query, "code")) {
      code = *given;
      page.body = SignInSuccessPage("https://" + config.host + "/");
    } else {
      std::cerr << "Login rejected by auth server: " << FirstParam(query, "error").value_or("")
                << " " << FirstParam(query, "error_description").value_or("") << std::endl;
      page.body = SignInFailurePage();
      token_file.Remove();
    }
    done.store(true);
    finished = true;
    return page;
  });

  CallbackServer::ListenFailure failure;
  if (!callback_server.Listen(TestSeams::CallbackPort(), failure)) {
    // Waiting on would only hand the time to whoever holds the port.
    std::cerr << "Kestrava: cannot listen on " << failure.address
              << " for the sign-in: " << failure.reason << std::endl;
    callback_server.Stop();
    sign_in_state.clear();
    return "";
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(config.login_timeout);
  while (!done.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!done.load()) {
    std::cerr << "No sign-in within " << config.login_timeout
              << " seconds (KESTRAVA_LOGIN_TIMEOUT)." << std::endl;
  }
  callback_server.Stop();
  sign_in_state.clear();
  return done.load() ? code : "";
}

}  // namespace KestravaBase
