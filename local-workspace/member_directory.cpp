/*
 * Keeps one workspace's members in a map keyed by id and guarded by a mutex. The constructor seeds
 * one record per username, using the username as id; Create adds records keyed by email with ids
 * "u-1", "u-2" and so on. Every method locks the mutex, and the records they return are copies, so
 * no caller keeps a reference into the map.
 */
#include "local-workspace/member_directory.h"

namespace KestravaBase::LocalWorkspace {

MemberDirectory::MemberDirectory(const std::vector<std::string>& usernames) {
  for (const auto& name : usernames)
    members_[name] = ordered_json{{"id", name}, {"username", name}, {"role", "member"}};
}

Listing MemberDirectory::List(const PageRequest& page) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const ordered_json*> all;
  // The pointers are taken while the lock is held and read by Slice before List returns, so items
  // come in id order.
  for (const auto& entry : members_) all.push_back(&entry.second);
  return Slice(all.size(), page, [&](std::size_t i) { return *all[i]; });
}

std::optional<ordered_json> MemberDirectory::Create(const std::string& email,
                                                    const std::string& role) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only records that have an "email" field are compared; seeded accounts have none, so they never
  // block a new email.
  for (const auto& entry : members_) {
    const auto it = entry.second.find("email");
    if (it != entry.second.end() && *it == email) return std::nullopt;
  }
  std::string id;
  // Skips ids that are already in use: if a seeded username is "u-1", the first created member
  // gets "u-2". last_id_ only grows, so the id of a removed member is not given out again.
  do {
    id = "u-" + std::to_string(++last_id_);
  } while (members_.count(id) != 0);
  ordered_json member = {{"id", id}, {"email", email}, {"role", role}};
  members_[id] = member;
  return member;
}

std::optional<ordered_json> MemberDirectory::Get(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = members_.find(id);
  if (it == members_.end()) return std::nullopt;
  return it->second;
}

std::optional<ordered_json> MemberDirectory::SetRole(const std::string& id,
                                                     const std::string& role) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = members_.find(id);
  if (it == members_.end()) return std::nullopt;
  it->second["role"] = role;
  return it->second;
}

bool MemberDirectory::Remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return members_.erase(id) != 0;
}

}  // namespace KestravaBase::LocalWorkspace
