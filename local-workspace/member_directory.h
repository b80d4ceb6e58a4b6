#pragma once
// The users of one workspace as the API's "/users" operations see them: the
// accounts that belong to it (seeded from the login server's users) and the
// members added through the API. A member added here has no password: it is
// a record of the Workspace, not an account of the login server.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local-workspace/paging.h"

namespace KestravaBase::LocalWorkspace {

class MemberDirectory {
 public:
  // Each account as {"id": name, "username": name, "role": "member"}.
  explicit MemberDirectory(const std::vector<std::string>& usernames);
  MemberDirectory(const MemberDirectory&) = delete;
  MemberDirectory& operator=(const MemberDirectory&) = delete;

  Listing List(const PageRequest& page) const;
  // {"id", "email", "role"}; nullopt when a member already has that email.
  std::optional<ordered_json> Create(const std::string& email, const std::string& role);
  std::optional<ordered_json> Get(const std::string& id) const;
  std::optional<ordered_json> SetRole(const std::string& id, const std::string& role);
  bool Remove(const std::string& id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ordered_json> members_;  // by id
  std::uint64_t last_id_ = 0;
};

}  // namespace KestravaBase::LocalWorkspace
