#pragma once
// The run core's door to the non-interactive login check, for the C
// interface.
#include <string>

namespace KestravaBase {

// Returns when a login can be had without the browser; otherwise prints why
// (naming `program`) and ends the process with exit status 1.
void RequireNonInteractiveLogin(const std::string& program);

}  // namespace KestravaBase
