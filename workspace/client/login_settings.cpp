#include "workspace/client/login_settings.h"

namespace KestravaBase {

const std::string& LoginServerUrl() {
  static const std::string url = KESTRAVA_LOGIN_SERVER_URL;
  return url;
}

const std::string& ProductionHost() {
  static const std::string host = KESTRAVA_PRODUCTION_HOST;
  return host;
}

}  // namespace KestravaBase
