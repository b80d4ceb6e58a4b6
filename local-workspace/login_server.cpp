/*
 * Serves one realm's OpenID Connect routes on an httplib server. Register binds each path pattern,
 * whose capture group is the realm segment, to a lambda that checks it with KnownRealm before
 * handing on to Certs, Token or Authorize. POST routes wrap the request in a BodyReader capped at
 * kMaxFormBytes, and the sign-in form is parsed here into the same map type the GET parameters are
 * copied into. LoginServer keeps only references to the token issuer, users, clients and codes, so
 * those must outlive it. OAuthError builds the JSON error reply that the token endpoint uses.
 */
#include "local-workspace/login_server.h"
#include "local-workspace/login_pages.h"

#include "local-workspace/url_codec.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// A regular expression: "/realms/dev/protocol/openid-connect/token" captures "dev" as group 1,
// which KnownRealm compares with realm_.
const char kRealmPath[] = R"(/realms/([^/]+)/protocol/openid-connect/)";

}  // namespace

void OAuthError(httplib::Response& response, int status, const std::string& error,
                const std::string& description) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_header("Pragma", "no-cache");
  // Only invalid_client replies carry this challenge header; the token endpoint sends them with
  // status 401.
  if (error == "invalid_client") response.set_header("WWW-Authenticate", "Basic realm=\"token\"");
  response.set_content(json{{"error", error}, {"error_description", description}}.dump(),
                       "application/json");
}

LoginServer::LoginServer(std::string realm, TokenIssuer& tokens, const UserDirectory& users,
                         const OAuthClients& clients, AuthorizationCodes& codes)
    : realm_(std::move(realm)), tokens_(tokens), users_(users), clients_(clients), codes_(codes) {}

void LoginServer::Register(httplib::Server& server) {
  const std::string base = kRealmPath;
  server.Get(base + "certs", [this](const httplib::Request& req, httplib::Response& res) {
    if (KnownRealm(req, res)) Certs(req, res);
  });
  server.Post(base + "token", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    // The BodyReader is built before the realm check, so it already exists when KnownRealm sends
    // its 404.
    BodyReader body(req, res, &reader, kMaxFormBytes);
    if (KnownRealm(req, res)) Token(req, res, body);
  });
  server.Get(base + "auth", [this](const httplib::Request& req, httplib::Response& res) {
    if (!KnownRealm(req, res)) return;
    Form parameters;
    // req.params can hold one name more than once, and emplace returns false on the repeat, so
    // "?state=a&state=b" is refused rather than one value being kept silently.
    for (const auto& [name, value] : req.params) {
      if (!parameters.emplace(name, value).second) {
        res.status = 400;
        res.set_content(SignInErrorPage("The parameter " + name + " was given twice."),
                        "text/html");
        return;
      }
    }
    Authorize(req, res, parameters, false);
  });
  server.Post(base + "auth", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    BodyReader body(req, res, &reader, kMaxFormBytes);
    if (!KnownRealm(req, res)) return;
    std::string text;
    const auto outcome = body.Read(&text);
    if (outcome == BodyReader::Outcome::kTooLarge) {
      res.status = 413;
      res.set_content(SignInErrorPage("The sign-in form is larger than " +
                                      std::to_string(kMaxFormBytes) + " bytes."),
                      "text/html");
      return;
    }
    // A read that ends neither in kRead nor in kTooLarge, and a form that ParseForm rejects, both
    // get the same 400 page.
    const auto form = outcome == BodyReader::Outcome::kRead ? ParseForm(text) : std::nullopt;
    if (!form) {
      res.status = 400;
      res.set_content(SignInErrorPage("The sign-in form could not be read."), "text/html");
      return;
    }
    Authorize(req, res, *form, true);
  });
  auto nowhere = [](const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader&) {
    // No reader and a limit of 0 are given here, so this handler never asks for the body.
    BodyReader unread(req, res, nullptr, 0);
    res.status = 404;
  };
  // httplib tries handlers in the order they were registered, so the realm routes above match
  // before these catch-all patterns.
  server.Post(".*", nowhere);
  server.Put(".*", nowhere);
  server.Patch(".*", nowhere);
  server.Delete(".*", nowhere);
}

bool LoginServer::KnownRealm(const httplib::Request& request, httplib::Response& response) const {
  // matches[0] is the whole path, so the realm is at index 1; a missing capture or any other realm
  // name gets a JSON 404.
  if (request.matches.size() > 1 && request.matches[1] == realm_) return true;
  response.status = 404;
  response.set_content(json{{"error", "Realm does not exist"}}.dump(), "application/json");
  return false;
}

void LoginServer::Certs(const httplib::Request&, httplib::Response& response) const {
  response.set_header("Cache-Control", "no-cache");
  // The key set is a JSON array with one entry, the public JWK of the issuer's current key.
  response.set_content(json{{"keys", {tokens_.Key().PublicJwk()}}}.dump(), "application/json");
}

}  // namespace KestravaBase::LocalWorkspace
