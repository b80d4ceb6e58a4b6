/*
 * Builds the sign-in pages as strings. Every page sits between kHead and kTail. The form carries
 * each authorization parameter in a hidden input so that the POST returns them all, and every
 * inserted value goes through HtmlEscape.
 */
#include "local-workspace/login_pages.h"

namespace KestravaBase::LocalWorkspace {
namespace {

const char kHead[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'>"
    "<meta name='viewport' content='width=device-width, initial-scale=1'>"
    "<title>Kestrava local sign-in</title>"
    "<style>body{font-family:sans-serif;max-width:24em;margin:4em auto}"
    "label,input,button{display:block;width:100%;margin:.3em 0}"
    ".notice{color:#a00}</style></head><body>";
const char kTail[] = "</body></html>";

// The value is escaped; a single quote becomes &#39; so it cannot close the single-quoted
// attribute.
std::string Hidden(const char* name, const std::string& value) {
  return std::string("<input type='hidden' name='") + name + "' value='" + HtmlEscape(value) + "'>";
}

}  // namespace

// Replaces five characters with entities, both quote marks among them because attributes here use
// single quotes. For example, "a<'b" becomes "a&lt;&#39;b". Every other byte, including UTF-8
// sequences, is copied unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SignInPage(const std::string& realm, const std::string& form_action,
                       const SignInRequest& request, const std::string& username,
                       const std::string& notice) {
  std::string page = kHead;
  page += "<h1>Sign in to " + HtmlEscape(realm) + "</h1>";
  page += "<p>Kestrava local workspace (for development on this machine)</p>";
  if (!notice.empty()) page += "<p class='notice'>" + HtmlEscape(notice) + "</p>";
  // The action is escaped like any other value because it contains the realm.
  page += "<form method='post' action='" + HtmlEscape(form_action) + "'>";
  page += Hidden("client_id", request.client_id);
  page += Hidden("redirect_uri", request.redirect_uri);
  page += Hidden("response_type", request.response_type);
  page += Hidden("scope", request.scope);
  page += Hidden("state", request.state);
  page += Hidden("code_challenge", request.code_challenge);
  page += Hidden("code_challenge_method", request.code_challenge_method);
  page += "<label for='username'>User name</label>";
  // Only the user name is filled in again after a failed try; the password input never gets a
  // value.
  page += "<input id='username' name='username' autocomplete='username' autofocus value='" +
          HtmlEscape(username) + "'>";
  page += "<label for='password'>Password</label>";
  page += "<input id='password' name='password' type='password' autocomplete='current-password'>";
  // Both buttons submit the field "action"; the value "cancel" is what the authorization handler
  // checks for.
  page += "<button type='submit' name='action' value='sign-in'>Sign in</button>";
  page += "<button type='submit' name='action' value='cancel'>Cancel</button>";
  page += "</form>";
  page += kTail;
  return page;
}

// The message is escaped, since it can contain a client id taken from the request.
std::string SignInErrorPage(const std::string& message) {
  return std::string(kHead) + "<h1>Sign-in refused</h1><p>" + HtmlEscape(message) + "</p>" + kTail;
}

}  // namespace KestravaBase::LocalWorkspace
