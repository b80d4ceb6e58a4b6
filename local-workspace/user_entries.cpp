/*
 * Turns the --user option text and the JSON users file into UserEntry values. Only the shape is
 * checked here; UserDirectory::Add checks the characters of names, passwords and groups. Every
 * failure throws a message that says what form was expected.
 */
#include "local-workspace/user_entries.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase::LocalWorkspace {

std::vector<std::string> SplitGroups(const std::string& text) {
  std::vector<std::string> groups;
  std::size_t start = 0;
  // Using <= lets the piece after the last comma be taken; "a,,b," gives {"a", "b"} and "" gives
  // none.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) groups.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return groups;
}

UserEntry ParseUserEntry(const std::string& text) {
  const auto first = text.find(':');
  const auto last = text.rfind(':');
  // first == last means only one colon, and a colon between them means three or more.
  // "alice:pw:/w1,/w2" passes, so a password cannot contain a colon, while an empty name or
  // password is left for UserDirectory::Add to refuse.
  if (first == std::string::npos || first == last || text.find(':', first + 1) != last) {
    throw std::invalid_argument(
        "--user takes NAME:PASSWORD:GROUPS (two colons; GROUPS may be empty)");
  }
  return {text.substr(0, first), text.substr(first + 1, last - first - 1),
          SplitGroups(text.substr(last + 1))};
}

std::vector<UserEntry> LoadUsersFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open the users file " + path);
  // With exceptions off, a parse failure yields a discarded value; it is not an object, so it
  // falls into the message below.
  const auto document = json::parse(in, nullptr, false);
  const auto fail = [&](const std::string& what) { return std::runtime_error(path + ": " + what); };
  if (!document.is_object() || !document.contains("users") || !document["users"].is_array()) {
    throw fail("expected {\"users\": [{\"name\", \"password\", \"groups\"}, ...]}");
  }
  std::vector<UserEntry> users;
  for (const auto& entry : document["users"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("password") || !entry["password"].is_string()) {
      throw fail("every user needs a string \"name\" and \"password\"");
    }
    UserEntry parsed{entry["name"].get<std::string>(), entry["password"].get<std::string>(), {}};
    // "groups" may be missing, and the account then has none.
    if (entry.contains("groups")) {
      if (!entry["groups"].is_array())
        throw fail("\"groups\" of " + parsed.name + " must be a list of strings");
      for (const auto& group : entry["groups"]) {
        if (!group.is_string())
          throw fail("\"groups\" of " + parsed.name + " must be a list of strings");
        parsed.groups.push_back(group.get<std::string>());
      }
    }
    users.push_back(std::move(parsed));
  }
  return users;
}

}  // namespace KestravaBase::LocalWorkspace
