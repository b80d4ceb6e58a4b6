#pragma once
// The two build settings of the login: where the kit signs in, and which
// Workspace host counts as production. Both default to the local stand-in.
#include <string>

namespace KestravaBase {

// The login server's base URL ("https://<host>[:<port>]").
const std::string& LoginServerUrl();
// The host name of the production Workspace.
const std::string& ProductionHost();

}  // namespace KestravaBase
