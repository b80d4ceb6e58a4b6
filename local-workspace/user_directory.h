#pragma once
// The accounts that can sign in at the login server: a name, a password and
// the groups that become the token's "groups" claim ("/w12345" names the
// workspace w12345). Passwords are kept only as salted hashes.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KestravaBase::LocalWorkspace {

struct UserInfo {
  std::string name;
  std::string subject;              // the stable "sub" of the user's tokens
  std::vector<std::string> groups;  // each with a leading "/"
};

// What the options and the users file give for one account.
struct UserEntry {
  std::string name;
  std::string password;
  std::vector<std::string> groups;
};

class UserDirectory {
 public:
  UserDirectory() = default;
  UserDirectory(const UserDirectory&) = delete;
  UserDirectory& operator=(const UserDirectory&) = delete;

  // Adds the account or replaces the one of that name. Throws
  // std::invalid_argument for an empty name or password, or a name or group
  // with characters outside printable ASCII.
  void Add(const UserEntry& user);
  // The user when name and password match; the work done does not depend on
  // whether the name exists.
  std::optional<UserInfo> Authenticate(const std::string& name, const std::string& password) const;
  std::optional<UserInfo> Find(const std::string& name) const;
  // Every account, by name.
  std::vector<UserInfo> All() const;

 private:
  struct Account {
    UserInfo info;
    std::string salt;
    std::string hash;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
};

// "/w12345" for "w12345" or "/w12345": groups always start with "/".
std::string NormaliseGroup(const std::string& group);
// The workspace a group names: only a single-segment group "/<name>" names
// one. A nested group ("/w/1") is not the workspace of its joined segments
// ("w1"), so it names none.
std::optional<std::string> WorkspaceOfGroup(const std::string& group);

}  // namespace KestravaBase::LocalWorkspace
