#pragma once
// The HTML of the browser sign-in: the form, and the page shown when a
// request cannot be sent back to its redirect address.
#include <string>
#include <string_view>

namespace KestravaBase::LocalWorkspace {

// The parameters of an authorization request, carried through the form.
struct SignInRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string response_type;
  std::string scope;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method;
};

// The form posts back to form_action; username is kept after a failed try,
// notice (when not empty) is shown above the fields.
std::string SignInPage(const std::string& realm, const std::string& form_action,
                       const SignInRequest& request, const std::string& username,
                       const std::string& notice);
std::string SignInErrorPage(const std::string& message);

std::string HtmlEscape(std::string_view text);

}  // namespace KestravaBase::LocalWorkspace
