#pragma once
// The process environment, read and written as strings.
//
// SetEnv and UnsetEnv change the environment, which the C library does not
// guard against concurrent readers: call them at the start of a program,
// before other threads read the environment.
#include <string>

namespace KestravaBase {

// The variable's value; "" when it is not set.
std::string GetEnv(const std::string& name);
// Sets the variable, replacing an existing value.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// A switch written by a person: true for "1", "true", "yes" and "on" in any
// letter case; false for everything else, blanks around the word included.
bool ParseBool(const std::string& text);

}  // namespace KestravaBase
