#pragma once
// Percent-encoding as the login server and the REST API read and write it:
// path segments, form bodies and the query of a redirect address.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace KestravaBase::LocalWorkspace {

// Decodes "%XX" sequences (and "+" as a blank when plus_is_space); nullopt
// for a "%" not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

// An application/x-www-form-urlencoded body, name -> value. nullopt when a
// part does not decode or a name occurs twice (OAuth forbids repeated
// parameters, and taking either one would be a guess).
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body);

// The redirect address with the parameters appended to its query.
std::string AppendQuery(const std::string& uri,
                        const std::map<std::string, std::string>& parameters);

}  // namespace KestravaBase::LocalWorkspace
