#pragma once
// The workspaces the API serves, each with its own simulations and users,
// made on first use. The Local deployment (plain HTTP, no workspace in the
// host) has one workspace of its own, named "".
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "local-workspace/member_directory.h"
#include "local-workspace/user_directory.h"
#include "local-workspace/workspace_store.h"

namespace KestravaBase::LocalWorkspace {

struct WorkspaceData {
  explicit WorkspaceData(const std::vector<std::string>& usernames) : members(usernames) {}
  WorkspaceStore store;
  MemberDirectory members;
};

class Workspaces {
 public:
  explicit Workspaces(const UserDirectory& users) : users_(users) {}
  Workspaces(const Workspaces&) = delete;
  Workspaces& operator=(const Workspaces&) = delete;

  // The workspace of that name; its users start as the accounts that belong
  // to it (every account for "" and "free-workspace").
  WorkspaceData& Get(const std::string& name);

 private:
  const UserDirectory& users_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<WorkspaceData>> workspaces_;
};

}  // namespace KestravaBase::LocalWorkspace
