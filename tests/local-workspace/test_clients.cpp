#include "tests/local-workspace/test_clients.h"

namespace KestravaTest {

std::unique_ptr<httplib::SSLClient> LoginClient(const LocalWorkspaceFixture& workspace) {
  auto client = std::make_unique<httplib::SSLClient>("localhost", workspace.LoginPort());
  client->set_ca_cert_path(workspace.CaCertFile().c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

std::string OidcPath(const LocalWorkspaceFixture& workspace, const std::string& endpoint) {
  return "/realms/" + workspace.Realm() + "/protocol/openid-connect/" + endpoint;
}

httplib::Result TokenRequest(const LocalWorkspaceFixture& workspace, const httplib::Params& form) {
  return LoginClient(workspace)->Post(OidcPath(workspace, "token").c_str(), form);
}

std::string PasswordToken(const LocalWorkspaceFixture& workspace, const std::string& user,
                          const std::string& password) {
  const auto result = TokenRequest(workspace, {{"grant_type", "password"},
                                               {"client_id", "kestrava-ci"},
                                               {"username", user},
                                               {"password", password},
                                               {"scope", "openid"}});
  const auto reply = JsonOf(result);
  return StatusOf(result) == 200 ? reply.value("access_token", "") : "";
}

std::unique_ptr<httplib::Client> ApiClient(const LocalWorkspaceFixture& workspace, const std::string& token) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", workspace.ApiPort());
  if (!token.empty()) client->set_bearer_token_auth(token.c_str());
  return client;
}

nlohmann::ordered_json JsonOf(const httplib::Result& result) {
  if (!result) return nullptr;
  auto value = nlohmann::ordered_json::parse(result->body, nullptr, false);
  return value.is_discarded() ? nlohmann::ordered_json(nullptr) : value;
}

int StatusOf(const httplib::Result& result) { return result ? result->status : -1; }

}  // namespace KestravaTest
