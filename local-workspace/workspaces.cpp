/*
 * Creates each workspace's store and member list on first request, under one mutex.
 */
#include "local-workspace/workspaces.h"

#include "local-workspace/access_check.h"

namespace KestravaBase::LocalWorkspace {

WorkspaceData& Workspaces::Get(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = workspaces_[name];
  if (!slot) {
    std::vector<std::string> members;
    for (const auto& user : users_.All()) {
      bool belongs = name.empty() || name == kFreeWorkspace;
      for (const auto& group : user.groups) belongs = belongs || WorkspaceOfGroup(group) == name;
      if (belongs) members.push_back(user.name);
    }
    // Members are taken from the accounts only here, when the workspace is created.
    slot = std::make_unique<WorkspaceData>(members);
  }
  // The reference stays valid after later insertions because the data lives behind a unique_ptr.
  return *slot;
}

}  // namespace KestravaBase::LocalWorkspace
