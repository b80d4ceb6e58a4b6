#include "workspace/client/login_settings.h"

#ifdef KESTRAVA_TEST_LOGIN_SETTING
#include <cstdlib>
#endif

namespace KestravaBase {

#ifdef KESTRAVA_TEST_LOGIN_SETTING
// Only the test copy of the library (built beside the tests, never
// installed) is compiled with this: its login server is the one a test
// started on a free port, named in KESTRAVA_TEST_LOGIN_SERVER_URL. The
// library users get cannot be redirected so.
const std::string& LoginServerUrl() {
  static const std::string url = [] {
    const char* given = std::getenv("KESTRAVA_TEST_LOGIN_SERVER_URL");
    return std::string(given != nullptr && *given != '\0' ? given : KESTRAVA_LOGIN_SERVER_URL);
  }();
  return url;
}
#else
const std::string& LoginServerUrl() {
  static const std::string url = KESTRAVA_LOGIN_SERVER_URL;
  return url;
}
#endif

const std::string& ProductionHost() {
  static const std::string host = KESTRAVA_PRODUCTION_HOST;
  return host;
}

}  // namespace KestravaBase
