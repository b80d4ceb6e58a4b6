#pragma once
// Limits on what the API takes in: names it stores and JSON it writes back.
#include <string>

namespace KestravaBase::LocalWorkspace {

// Valid UTF-8 of 1 to 256 bytes without control characters: what the API
// accepts as the name of a simulation.
bool IsValidName(const std::string& name);

// Whether a JSON text nests arrays and objects no deeper than the limit;
// deeper documents would exhaust the stack when written back.
bool NestingWithin(const std::string& text, int limit);

}  // namespace KestravaBase::LocalWorkspace
