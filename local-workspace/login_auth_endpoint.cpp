// The browser sign-in: the authorization request is checked, the form shown,
// and the browser sent back to the registered redirect address with a code
// or an error.
#include "local-workspace/login_pages.h"
#include "local-workspace/login_server.h"
#include "local-workspace/pkce.h"
#include "local-workspace/url_codec.h"
#include "workspace/utils/url_encode.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// A missing parameter gives an empty string, so absent and empty are treated alike.
std::string Value(const std::map<std::string, std::string>& parameters, const char* name) {
  const auto it = parameters.find(name);
  return it == parameters.end() ? std::string() : it->second;
}

// The page is never cached, framed or named as a referrer; the policy allows inline styles only,
// so nothing else can load.
void HtmlReply(httplib::Response& response, int status, const std::string& page) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  response.set_content(page, "text/html; charset=utf-8");
}

// result is taken by value so state can be added; state is echoed only when the request sent one,
// and the rest become query parameters on the redirect address.
void SendBack(httplib::Response& response, const SignInRequest& request,
              std::map<std::string, std::string> result) {
  if (!request.state.empty()) result["state"] = request.state;
  response.status = 302;
  response.set_header("Cache-Control", "no-store");
  response.set_header("Location", AppendQuery(request.redirect_uri, result));
}

}  // namespace

// The realm is URL-encoded so that the form posts back to this same endpoint for any realm name.
std::string LoginServer::FormAction() const {
  return "/realms/" + UrlEncode(realm_) + "/protocol/openid-connect/auth";
}

// Serves both the first visit (submitted false) and the posted form. Each call checks every
// parameter again from the start, because the form carries them back in hidden fields.
void LoginServer::Authorize(const httplib::Request&, httplib::Response& response,
                            const Form& parameters, bool submitted) {
  SignInRequest request;
  request.client_id = Value(parameters, "client_id");
  request.redirect_uri = Value(parameters, "redirect_uri");
  request.response_type = Value(parameters, "response_type");
  request.scope = Value(parameters, "scope");
  request.state = Value(parameters, "state");
  request.code_challenge = Value(parameters, "code_challenge");
  request.code_challenge_method = Value(parameters, "code_challenge_method");

  // Until the client and its redirect address are known to belong together,
  // errors are shown here: sending them on would make this server an open
  // redirector.
  const OAuthClient* client = clients_.Find(request.client_id);
  if (!client) {
    HtmlReply(response, 400, SignInErrorPage("Unknown client \"" + request.client_id + "\"."));
    return;
  }
  if (!client->Allows("authorization_code")) {
    HtmlReply(response, 400,
              SignInErrorPage("The client " + client->id + " may not use the browser sign-in."));
    return;
  }
  if (!client->MayRedirectTo(request.redirect_uri)) {
    HtmlReply(response, 400,
              SignInErrorPage("The redirect address is not registered for " + client->id + "."));
    return;
  }

  // From here on the client and its address are trusted, so errors go back to the client as OAuth
  // error parameters.
  if (request.response_type != "code") {
    SendBack(response, request,
             {{"error", "unsupported_response_type"},
              {"error_description", "response_type must be code"}});
    return;
  }
  // PKCE is optional, but sending either parameter requires method S256 and a well-formed
  // challenge.
  if (!request.code_challenge.empty() || !request.code_challenge_method.empty()) {
    if (request.code_challenge_method != "S256" || !IsS256Challenge(request.code_challenge)) {
      SendBack(
          response, request,
          {{"error", "invalid_request"},
           {"error_description", "PKCE needs a code_challenge of code_challenge_method S256"}});
      return;
    }
  }

  // The first visit only shows the form; a visit that is not submitted never authenticates a user.
  if (!submitted) {
    HtmlReply(response, 200, SignInPage(realm_, FormAction(), request, "", ""));
    return;
  }
  // The Cancel button posts action "cancel" and ends the flow with access_denied instead of a
  // sign-in.
  if (Value(parameters, "action") == "cancel") {
    SendBack(
        response, request,
        {{"error", "access_denied"}, {"error_description", "The user cancelled the sign-in."}});
    return;
  }
  const std::string username = Value(parameters, "username");
  const auto user = users_.Authenticate(username, Value(parameters, "password"));
  // A failed sign-in shows the form again with status 200 and keeps the user name; the password
  // field is left empty.
  if (!user) {
    HtmlReply(
        response, 200,
        SignInPage(realm_, FormAction(), request, username, "Invalid user name or password."));
    return;
  }
  // The code is tied to the client, its redirect address, the user, the scope ("openid" when none
  // was asked for) and the PKCE challenge, which may be empty.
  const std::string code =
      codes_.Issue({client->id, request.redirect_uri, user->name,
                    request.scope.empty() ? "openid" : request.scope, request.code_challenge});
  SendBack(response, request, {{"code", code}});
}

}  // namespace KestravaBase::LocalWorkspace
