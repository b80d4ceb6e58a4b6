#pragma once
// The pages the browser sign-in's callback server answers with.
#include <string>

namespace KestravaBase {

// "Login Successful!" with a link to the Workspace's browser front end.
std::string SignInSuccessPage(const std::string& front_end_url);
// "Authentication failed. Please try again."
std::string SignInFailurePage();

}  // namespace KestravaBase
