/*
 * Passes the non-interactive login check through to the workspace client.
 */
#include "runtime/login_check.h"

#include "workspace/client/auth_handler.h"

namespace KestravaBase {

void RequireNonInteractiveLogin(const std::string& program) { RequireNonInteractive(program); }

}  // namespace KestravaBase
