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
#include <cstddef>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace KestravaBase {

using DotEnvAssignments = std::vector<std::pair<std::string, std::string>>;

// The assignments of a `.env` text, in file order (a key may repeat).
DotEnvAssignments ReadDotEnv(std::istream& in);

// The largest `.env` file read; a larger one counts as unreadable.
constexpr std::size_t kDotEnvMaxBytes = std::size_t{1} << 20;

// Reads the whole of an open `.env` file into `text`. false, with `text`
// unspecified, when the descriptor is not a regular file (a folder, a pipe, a
// device), holds more than kDotEnvMaxBytes or cannot be read.
bool ReadDotEnvText(int descriptor, std::string& text);

// Puts the assignments into the environment, in order, and returns how many
// there are: with `override` every variable is set; without it only variables
// that are unset or empty are, and the others keep their value (but still
// count).
int ApplyDotEnv(const DotEnvAssignments& assignments, bool override);

// Loads the file's assignments into the environment (see ApplyDotEnv) and
// returns how many were read, or -1 when it cannot be opened as a regular file
// of at most kDotEnvMaxBytes (nothing changes then). A symbolic link is
// followed: the file is taken as named. Opening never waits for a writer.
int LoadDotEnv(const std::string& path, bool override);

}  // namespace KestravaBase
