#pragma once
// HTTP clients for the protocol tests: plain cpp-httplib, pointed at a fixture.
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/local_workspace_fixture.h"

namespace KestravaTest {

// An HTTPS client of the login server that verifies its certificate.
std::unique_ptr<httplib::SSLClient> LoginClient(const LocalWorkspaceFixture& workspace);
// "/realms/<realm>/protocol/openid-connect/<endpoint>"
std::string OidcPath(const LocalWorkspaceFixture& workspace, const std::string& endpoint);
// A form POST to the token endpoint.
httplib::Result TokenRequest(const LocalWorkspaceFixture& workspace, const httplib::Params& form);
// The access token of a password grant of kestrava-ci ("" when refused).
std::string PasswordToken(const LocalWorkspaceFixture& workspace, const std::string& user,
                          const std::string& password);

// A plain-HTTP client of the API sending the bearer token (none when empty).
std::unique_ptr<httplib::Client> ApiClient(const LocalWorkspaceFixture& workspace,
                                           const std::string& token);

// The body as JSON; null when there is no response or it is not JSON.
ordered_json JsonOf(const httplib::Result& result);
int StatusOf(const httplib::Result& result);

// Sends the bytes to 127.0.0.1:port from one thread while reading the answer
// in another, as a client must to see a reply that comes before its upload
// ends; returns what was read until the server closed (or 10 s passed).
std::string RawExchange(int port, const std::string& request);
// The status of a raw HTTP answer; -1 when there is none.
int RawStatus(const std::string& answer);

}  // namespace KestravaTest
