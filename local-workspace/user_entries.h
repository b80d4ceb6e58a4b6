#pragma once
// Users as the command line and the users file give them.
#include <string>
#include <vector>

#include "local-workspace/user_directory.h"

namespace KestravaBase::LocalWorkspace {

// "NAME:PASSWORD:GROUPS" with exactly two colons; GROUPS is a comma-separated
// list (possibly empty) such as "/w12345,/w00001". Throws
// std::invalid_argument.
UserEntry ParseUserEntry(const std::string& text);

// "/w12345,w00001" -> {"/w12345", "w00001"}; empty items are dropped.
std::vector<std::string> SplitGroups(const std::string& text);

// A JSON file {"users": [{"name", "password", "groups": [...]}, ...]}.
// Throws std::runtime_error naming the file and what is wrong.
std::vector<UserEntry> LoadUsersFile(const std::string& path);

}  // namespace KestravaBase::LocalWorkspace
