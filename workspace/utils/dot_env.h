#pragma once
// The `.env` file: lines of KEY=value that a program loads into its
// environment at its start.
//
// Format, line by line (blanks around lines, keys and values are trimmed):
//   # a comment             skipped, as are empty lines
//   export KEY=value        "export " in front is dropped
//   KEY=value # note        " #" starts a comment in an unquoted value
//   KEY="a # b" / KEY='x'   one pair of matching quotes around the whole
//                           value is removed; the text between them is kept
//                           as it is (no escapes, no comment)
// Lines without "=" or with an empty key are skipped.
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace KestravaBase {

using DotEnvAssignments = std::vector<std::pair<std::string, std::string>>;

// The assignments of a `.env` text, in file order (a key may repeat).
DotEnvAssignments ReadDotEnv(std::istream& in);

// Loads the file's assignments into the environment and returns how many were
// read, or -1 when the file cannot be opened (nothing changes then). With
// `override` every variable is set; without it only variables that are unset
// or empty are, and the others keep their value (but still count).
int LoadDotEnv(const std::string& path, bool override);

}  // namespace KestravaBase
