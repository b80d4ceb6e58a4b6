/*
 * Builds the two HTML pages the sign-in callback returns. Both share one head, with a mobile
 * viewport and a centred body, and one tail, so only the message between them differs.
 */
#include "workspace/client/sign_in_pages.h"

namespace KestravaBase {
namespace {

const char kHead[] =
    "<!DOCTYPE html><html><head>"
    "<meta name='viewport' content='width=device-width, initial-scale=1'>"
    "<title>Login Status</title></head><body><center>";
const char kTail[] = "</center></body></html>";

}  // namespace

std::string SignInSuccessPage(const std::string& front_end_url) {
  return std::string(kHead) + "<h1>Login Successful!</h1>" +
         "<span>Click here to go to your workspace: <a href='" + front_end_url +
         "'>Kestrava Workspace</a></span>" + kTail;
}

std::string SignInFailurePage() {
  return std::string(kHead) + "<h1>Authentication failed. Please try again.</h1>" + kTail;
}

}  // namespace KestravaBase
