// The browser sign-in: the form, the redirect with "code" and "state" or with
// an error, and the authorization-code grant with its bindings (single use,
// expiry, client, redirect address, PKCE).
#include <gtest/gtest.h>

#include "local-workspace/pkce.h"
#include "local-workspace/url_codec.h"
#include "tests/local-workspace/test_clients.h"
#include "workspace/utils/url_encode.h"

namespace lw = KestravaBase::LocalWorkspace;
using KestravaTest::JsonOf;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

namespace {

// The browser client's registered redirect address; Redirected treats only a Location that starts
// with it plus "?" as a redirect back to the client.
const char kRedirect[] = "http://localhost:9099/loginResult";
// The test client hands out the Location header percent-decoded, so the
// state holds nothing that would change how the query splits.
const char kState[] = "st/te 1";
// Tests derive a wrong verifier by swapping its first character ("x" or "y" plus the rest), so the
// wrong one keeps the same length and differs only in content.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

// Params is a std::multimap, so emplace adds a second value rather than replacing one; the tests
// change a member by calling erase first and then emplace.
httplib::Params AuthRequest() {
  return {{"response_type", "code"},
          {"client_id", "kestrava-workspace"},
          {"redirect_uri", kRedirect},
          {"scope", "openid"},
          {"state", kState}};
}

// The request is taken by value and returned with the S256 challenge of kVerifier added; the
// verifier itself is sent only later, by Redeem.
httplib::Params WithPkce(httplib::Params request) {
  request.emplace("code_challenge", lw::S256Challenge(kVerifier));
  request.emplace("code_challenge_method", "S256");
  return request;
}

// Builds "?name=value&..." in the map's key order, with the first pair prefixed by "?" because
// query is still empty. Percent-encoding each part stops an "&" or "=" in a value from splitting
// the query. Empty params give an empty string.
std::string Query(const httplib::Params& params) {
  std::string query;
  for (const auto& [name, value] : params)
    query += (query.empty() ? "?" : "&") + KestravaBase::UrlEncode(name) + "=" +
             KestravaBase::UrlEncode(value);
  return query;
}

// What the browser posts from the form: the request and the user's answer.
httplib::Result Submit(const LocalWorkspaceFixture& workspace, httplib::Params request,
                       const std::string& user, const std::string& password,
                       const std::string& action = "sign-in") {
  // Adds the user's answer to the copied request, so the posted form carries every authorization
  // parameter plus username, password and action ("sign-in", or "cancel" to refuse).
  request.emplace("username", user);
  request.emplace("password", password);
  request.emplace("action", action);
  return KestravaTest::LoginClient(workspace)->Post(
      KestravaTest::OidcPath(workspace, "auth").c_str(), request);
}

// The parameters of the redirect's query; empty when the reply is no redirect.
std::map<std::string, std::string> Redirected(const httplib::Result& result) {
  // A failed call or any status other than 302 yields an empty map, so a later .at("code") throws
  // and the test fails there.
  if (!result || result->status != 302) return {};
  const std::string location = result->get_header_value("Location");
  // rfind(prefix, 0) == 0 tests "starts with". A redirect elsewhere returns only the raw location,
  // so lookups of "code", "error" or "state" fail instead of reading another address's query.
  if (location.rfind(std::string(kRedirect) + "?", 0) != 0) return {{"location", location}};
  // Parses everything after the first "?"; a query that ParseForm rejects also gives an empty map.
  return lw::ParseForm(location.substr(location.find('?') + 1))
      .value_or(std::map<std::string, std::string>{});
}

// Sends the authorization-code grant to the token endpoint, using the registered redirect and the
// browser client by default so that each case overrides one binding.
httplib::Result Redeem(const LocalWorkspaceFixture& workspace, const std::string& code,
                       const std::string& verifier, const std::string& redirect = kRedirect,
                       const std::string& client = "kestrava-workspace") {
  httplib::Params form = {{"grant_type", "authorization_code"},
                          {"client_id", client},
                          {"code", code},
                          {"redirect_uri", redirect}};
  // An empty verifier leaves code_verifier out of the form entirely, so "" means "none sent"
  // rather than an empty value.
  if (!verifier.empty()) form.emplace("code_verifier", verifier);
  return KestravaTest::TokenRequest(workspace, form);
}

}  // namespace

TEST(BrowserSignIn, ShowsAFormThatCarriesTheRequest) {
  LocalWorkspaceFixture workspace;
  auto request = AuthRequest();
  // Replaces the state with one that holds "&", so the page must show it HTML-escaped in the
  // hidden field.
  request.erase("state");
  request.emplace("state", "st&te 1");
  const auto page = KestravaTest::LoginClient(workspace)->Get(
      (KestravaTest::OidcPath(workspace, "auth") + Query(request)).c_str());
  ASSERT_EQ(StatusOf(page), 200);
  EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(page->body.find("<form method='post'"), std::string::npos);
  EXPECT_NE(page->body.find("value='st&amp;te 1'"), std::string::npos);  // escaped, not raw
  EXPECT_NE(page->body.find("name='password' type='password'"), std::string::npos);
}

TEST(BrowserSignIn, SignInRedirectsWithCodeAndStateAndTheCodeIsGoodOnce) {
  LocalWorkspaceFixture workspace;
  // The fixture's demo user signs in with its own name as the password; the request carries no
  // PKCE, so the code is redeemed without a verifier.
  const auto back = Redirected(Submit(workspace, AuthRequest(), "demo", "demo"));
  ASSERT_EQ(back.count("code"), 1u);
  EXPECT_EQ(back.at("state"), kState);

  const auto tokens = Redeem(workspace, back.at("code"), "");
  ASSERT_EQ(StatusOf(tokens), 200) << tokens->body;
  EXPECT_TRUE(JsonOf(tokens)["refresh_token"].is_string());
  // The same code again is refused because a code is good for only one redemption.
  const auto again = Redeem(workspace, back.at("code"), "");
  EXPECT_EQ(StatusOf(again), 400);
  EXPECT_EQ(JsonOf(again)["error"], "invalid_grant");

  // Its refresh token belongs to the browser client, as the kit refreshes.
  const auto refreshed = KestravaTest::TokenRequest(
      workspace, {{"grant_type", "refresh_token"},
                  {"client_id", "kestrava-workspace"},
                  {"refresh_token", JsonOf(tokens)["refresh_token"].get<std::string>()}});
  EXPECT_EQ(StatusOf(refreshed), 200);
}

TEST(BrowserSignIn, RefusalsGoBackWithErrorAndState) {
  LocalWorkspaceFixture workspace;
  // A cancel with empty credentials still goes back to the registered address, carrying the error,
  // a description and the original state, but no code.
  const auto cancelled = Redirected(Submit(workspace, AuthRequest(), "", "", "cancel"));
  EXPECT_EQ(cancelled.at("error"), "access_denied");
  EXPECT_FALSE(cancelled.at("error_description").empty());
  EXPECT_EQ(cancelled.at("state"), kState);
  EXPECT_EQ(cancelled.count("code"), 0u);

  // Client and redirect are valid here, so even an unsupported response type is reported by
  // redirect instead of on a page.
  auto bad_type = AuthRequest();
  bad_type.erase("response_type");
  bad_type.emplace("response_type", "token");
  const auto unsupported = Redirected(KestravaTest::LoginClient(workspace)->Get(
      (KestravaTest::OidcPath(workspace, "auth") + Query(bad_type)).c_str()));
  EXPECT_EQ(unsupported.at("error"), "unsupported_response_type");

  // The "plain" method, which sends the verifier itself as the challenge, is refused with
  // invalid_request.
  auto plain = AuthRequest();
  plain.emplace("code_challenge", kVerifier);
  plain.emplace("code_challenge_method", "plain");
  const auto no_plain = Redirected(KestravaTest::LoginClient(workspace)->Get(
      (KestravaTest::OidcPath(workspace, "auth") + Query(plain)).c_str()));
  EXPECT_EQ(no_plain.at("error"), "invalid_request");
}

TEST(BrowserSignIn, AWrongPasswordShowsTheFormAgain) {
  LocalWorkspaceFixture workspace;
  // A wrong password gives no redirect; the form comes back with status 200, the error text and
  // the user name filled in again.
  const auto page = Submit(workspace, AuthRequest(), "demo", "wrong");
  ASSERT_EQ(StatusOf(page), 200);
  EXPECT_NE(page->body.find("Invalid user name or password."), std::string::npos);
  EXPECT_NE(page->body.find("value='demo'"), std::string::npos);
}

TEST(BrowserSignIn, NeverRedirectsToAnUnregisteredAddress) {
  LocalWorkspaceFixture workspace;
  struct Case {
    const char* what;
    const char* name;
    const char* value;
  };
  // Each case breaks the client or the redirect address. The server must answer 400 with no
  // Location header, both when it shows the form and when correct credentials are posted, so that
  // no code or error is sent to an address that is not registered.
  const Case cases[] = {
      {"unknown client", "client_id", "intruder"},
      {"CI client", "client_id", "kestrava-ci"},
      {"other redirect", "redirect_uri", "https://evil.example/steal"},
      {"no redirect", "redirect_uri", ""},
  };
  for (const auto& c : cases) {
    auto request = AuthRequest();
    request.erase(c.name);
    request.emplace(c.name, c.value);
    const auto page = KestravaTest::LoginClient(workspace)->Get(
        (KestravaTest::OidcPath(workspace, "auth") + Query(request)).c_str());
    EXPECT_EQ(StatusOf(page), 400) << c.what;
    EXPECT_TRUE(page->get_header_value("Location").empty()) << c.what;
    const auto posted = Submit(workspace, request, "demo", "demo");
    EXPECT_EQ(StatusOf(posted), 400) << c.what;
  }
  // Appending a second "state" gives the request two values for one parameter, and that is refused
  // with 400.
  const auto twice = KestravaTest::LoginClient(workspace)->Get(
      (KestravaTest::OidcPath(workspace, "auth") + Query(AuthRequest()) + "&state=again").c_str());
  EXPECT_EQ(StatusOf(twice), 400);
}

TEST(BrowserSignIn, ExtraRedirectAddressesCanBeRegistered) {
  LocalWorkspaceFixture::Settings settings;
  // The extra address is set before the fixture is constructed, and it is accepted alongside the
  // default one.
  settings.extra_redirect_uris = {"http://127.0.0.1:5555/cb"};
  LocalWorkspaceFixture workspace(settings);
  auto request = AuthRequest();
  request.erase("redirect_uri");
  request.emplace("redirect_uri", "http://127.0.0.1:5555/cb");
  const auto result = Submit(workspace, request, "demo", "demo");
  ASSERT_EQ(StatusOf(result), 302);
  // Starts-with check: the redirect goes to the extra address with "code" as the first query
  // parameter.
  EXPECT_EQ(result->get_header_value("Location").rfind("http://127.0.0.1:5555/cb?code=", 0), 0u);
}

TEST(BrowserSignIn, CodesAreBoundToClientRedirectAndPkce) {
  LocalWorkspaceFixture workspace;
  // Signs in and returns the issued code; .at throws if the reply is not a redirect carrying a
  // code.
  auto code = [&](const httplib::Params& request) {
    return Redirected(Submit(workspace, request, "demo", "demo")).at("code");
  };

  struct Case {
    const char* what;
    bool pkce;
    std::string verifier;
    std::string redirect;
    int status;
  };
  // Only a PKCE code redeemed with its own verifier at the registered address returns 200. A wrong
  // verifier, a missing one, a verifier sent for a code without PKCE, or a different redirect all
  // give 400.
  const Case cases[] = {
      {"PKCE with its verifier", true, kVerifier, kRedirect, 200},
      {"PKCE with another verifier", true, "x" + kVerifier.substr(1), kRedirect, 400},
      {"PKCE without a verifier", true, "", kRedirect, 400},
      {"a verifier for a code without PKCE", false, kVerifier, kRedirect, 400},
      {"another redirect address", false, "", "http://localhost:9099/other", 400},
  };
  for (const auto& c : cases) {
    // Each case signs in for a fresh code, so one case's redemption cannot use up another case's
    // code.
    const auto result = Redeem(workspace, code(c.pkce ? WithPkce(AuthRequest()) : AuthRequest()),
                               c.verifier, c.redirect);
    EXPECT_EQ(StatusOf(result), c.status) << c.what;
    if (c.status != 200) {
      EXPECT_EQ(JsonOf(result)["error"], "invalid_grant") << c.what;
    }
  }
  // A code is gone after a failed try, so a verifier cannot be guessed at.
  const std::string once = code(WithPkce(AuthRequest()));
  // The wrong verifier is tried first, and then the correct one is refused as well.
  EXPECT_EQ(StatusOf(Redeem(workspace, once, "y" + kVerifier.substr(1))), 400);
  EXPECT_EQ(StatusOf(Redeem(workspace, once, kVerifier)), 400);
}

TEST(BrowserSignIn, CodesExpire) {
  LocalWorkspaceFixture::Settings settings;
  // A code lifetime of zero makes each code already expired when it is redeemed, so even a correct
  // redemption gets invalid_grant.
  settings.code_lifetime = 0;
  LocalWorkspaceFixture workspace(settings);
  const auto back = Redirected(Submit(workspace, AuthRequest(), "demo", "demo"));
  const auto result = Redeem(workspace, back.at("code"), "");
  EXPECT_EQ(StatusOf(result), 400);
  EXPECT_EQ(JsonOf(result)["error"], "invalid_grant");
}
