#pragma once
// Test seams of the login and the REST client. Tests run the project's
// stand-in on free loopback ports; these let them point the kit at it. They
// are plain C++ functions of the kit, not exported from the library and not
// reachable through the environment, so a production program cannot be
// redirected by them.
#include <chrono>
#include <cstddef>
#include <string>

namespace KestravaBase {
namespace TestSeams {

// Every AuthHandler built afterwards signs in at `url` instead of
// LoginServerUrl(); "" restores the build setting.
void SetLoginServerUrl(const std::string& url);
// The address the AuthHandlers built afterwards use (LoginServerUrl() unless
// overridden).
std::string LoginServerUrl();

// The browser sign-in's callback server listens on this port (and the
// redirect address names it) instead of 9099; 0 restores 9099.
void SetCallbackPort(int port);
int CallbackPort();

// Connections to `host` (any port) go to 127.0.0.1:`port`; the certificate
// must still carry `host`. An empty host clears every mapping.
void MapHostToLoopback(const std::string& host, int port);
// The loopback port `host` is mapped to; 0 when it is not mapped.
int MappedLoopbackPort(const std::string& host);

// Shorter time-outs for every HttpClient built afterwards; zero restores the
// defaults.
void SetHttpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                     std::chrono::milliseconds write);

// Smaller reply limits for every request started afterwards (size of one
// reply, and its deadline); zero restores the defaults.
void SetHttpReplyLimits(std::size_t max_bytes, std::chrono::milliseconds deadline);

// Forgets the process-wide login state: the environment token decided by
// EnvAccessToken, the login server's keys of VerifyToken, and the remembered
// refusal of compressed uploads.
void ResetProcessLoginState();

}  // namespace TestSeams
}  // namespace KestravaBase
