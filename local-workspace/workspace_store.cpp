/*
 * Holds each simulation's executions and pending inputs in a name-keyed map under one mutex, and
 * hands out records as shared pointers to const JSON. AddExecution and SetPendingInputs prepare
 * the record and the timestamp before locking. Then Touch creates or updates the simulation and
 * notes who wrote to it. Lookups return Found, so callers can tell a missing simulation from a
 * missing record. Listings pass Slice a count and a function from a position to a summary.
 */
#include "local-workspace/workspace_store.h"

#include <cmath>
#include <ctime>

namespace KestravaBase::LocalWorkspace {

const std::vector<std::string>& WorkspaceStore::RecordMembers() {
  // A function-local static is built once, on the first call, even when several threads call at
  // the same time.
  static const std::vector<std::string> members = {"id", "simulation", "submittedAt",
                                                   "submittedBy"};
  return members;
}

// Accepts the fingerprint however the parser typed it: as unsigned, as a signed integer when it is
// not negative, or as a float when it is whole and below 2^64. So 42.0 gives 42, while 1.5, -1 or
// a string give nullopt.
std::optional<std::uint64_t> BuildOf(const ordered_json& document) {
  const auto parameters = document.find("parameters");
  if (parameters == document.end() || !parameters->is_object()) return std::nullopt;
  const auto value = parameters->find("Kestrava.BinaryFingerprint");
  if (value == parameters->end()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // d < 2^64 keeps the conversion to uint64 in range, and floor(d) == d refuses fractions.
    if (d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d)
      return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's struct rather than a shared one, so concurrent requests cannot
  // overwrite each other's time.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

WorkspaceStore::Simulation& WorkspaceStore::Touch(const std::string& name, const std::string& user,
                                                  const std::string& now) {
  Simulation& simulation = simulations_[name];
  // created_at is set only by the first write; updated_at is set by every write.
  if (simulation.created_at.empty()) simulation.created_at = now;
  simulation.updated_at = now;
  simulation.users.insert(user);
  return simulation;
}

Record WorkspaceStore::AddExecution(const std::string& simulation, const ordered_json& document,
                                    const std::string& user) {
  const std::string now = UtcTimestamp();
  const std::optional<std::uint64_t> build = BuildOf(document);
  std::lock_guard<std::mutex> lock(mutex_);
  // The counter is shared by all simulations of this store and is incremented under the lock, so
  // the ids run "e-1", "e-2", and so on.
  const std::string id = "e-" + std::to_string(++last_execution_);

  auto record = std::make_shared<ordered_json>(ordered_json::object());
  (*record)["id"] = id;
  (*record)["simulation"] = simulation;
  (*record)["submittedAt"] = now;
  (*record)["submittedBy"] = user;
  // Document members follow the four record members. A member with one of their names would
  // overwrite that value in place and keep its front position.
  for (const auto& [key, value] : document.items()) (*record)[key] = value;

  // Listings use this smaller copy, so a page does not have to read whole records; "executionTime"
  // and "fingerprint" appear only when present.
  ordered_json summary = {
      {"id", id}, {"simulation", simulation}, {"submittedAt", now}, {"submittedBy", user}};
  const auto execution_time = document.find("executionTime");
  if (execution_time != document.end()) summary["executionTime"] = *execution_time;
  if (build) summary["fingerprint"] = *build;

  // Runs under the same lock as the id increment, so executions are appended in id order.
  Touch(simulation, user, now).executions.push_back(Stored{record, std::move(summary), build});
  return record;
}

void WorkspaceStore::SetPendingInputs(const std::string& simulation, const ordered_json& document,
                                      const std::string& user) {
  // The document is copied before locking, and it replaces any earlier pending inputs.
  auto record = std::make_shared<const ordered_json>(document);
  const std::string now = UtcTimestamp();
  std::lock_guard<std::mutex> lock(mutex_);
  Touch(simulation, user, now).pending_inputs = std::move(record);
}

Found WorkspaceStore::PendingInputs(const std::string& simulation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = simulations_.find(simulation);
  // A default Found has simulation false. A simulation that exists without inputs, such as one
  // made only by AddExecution, gives true with a null record.
  if (it == simulations_.end()) return {};
  return {true, it->second.pending_inputs};
}

Found WorkspaceStore::Latest(const std::string& simulation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = simulations_.find(simulation);
  if (it == simulations_.end()) return {};
  const auto& executions = it->second.executions;
  return {true, executions.empty() ? nullptr : executions.back().record};
}

Found WorkspaceStore::Execution(const std::string& simulation, const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = simulations_.find(simulation);
  if (it == simulations_.end()) return {};
  for (const auto& stored : it->second.executions) {
    // Scans linearly, oldest first.
    if (stored.record->at("id") == id) return {true, stored.record};
  }
  return {true, nullptr};
}

Found WorkspaceStore::ByBuild(const std::string& simulation, std::uint64_t fingerprint,
                              std::uint64_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = simulations_.find(simulation);
  if (it == simulations_.end()) return {};
  std::uint64_t seen = 0;
  for (const auto& stored : it->second.executions) {
    // seen counts only matching executions. With builds 7, 9, 7, fingerprint 7 and index 1 return
    // the third execution. An execution without a build never matches.
    if (stored.build == fingerprint && seen++ == index) return {true, stored.record};
  }
  return {true, nullptr};
}

std::optional<std::size_t> WorkspaceStore::CountByBuild(const std::string& simulation,
                                                        std::uint64_t fingerprint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = simulations_.find(simulation);
  if (it == simulations_.end()) return std::nullopt;
  std::size_t count = 0;
  // Returns 0 when the simulation exists but that build never ran, unlike nullopt for a missing
  // simulation.
  for (const auto& stored : it->second.executions) count += stored.build == fingerprint ? 1 : 0;
  return count;
}

std::optional<Listing> WorkspaceStore::Executions(const std::string& simulation,
                                                  const PageRequest& page) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = simulations_.find(simulation);
  if (it == simulations_.end()) return std::nullopt;
  const auto& executions = it->second.executions;
  // Position 0 is the newest execution: with three executions, i 0 reads executions[2].
  return Slice(executions.size(), page,
               [&](std::size_t i) { return executions[executions.size() - 1 - i].summary; });
}

ordered_json WorkspaceStore::Summary(const std::string& name, const Simulation& simulation) {
  // "latestExecution" is the id of the last appended record, or null when there is none.
  return {{"id", name},
          {"name", name},
          {"executions", simulation.executions.size()},
          {"latestExecution", simulation.executions.empty()
                                  ? ordered_json(nullptr)
                                  : simulation.executions.back().record->at("id")},
          {"pendingInputs", simulation.pending_inputs != nullptr},
          {"createdAt", simulation.created_at},
          {"updatedAt", simulation.updated_at}};
}

Listing WorkspaceStore::Simulations(const std::string* user, const PageRequest& page) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // These pointers into the map stay valid because the lock is held until Slice has built the
  // page.
  std::vector<const std::pair<const std::string, Simulation>*> chosen;
  for (const auto& entry : simulations_) {
    // users is filled by Touch, so a user appears here after submitting or setting inputs.
    if (!user || entry.second.users.count(*user) != 0) chosen.push_back(&entry);
  }
  return Slice(chosen.size(), page,
               [&](std::size_t i) { return Summary(chosen[i]->first, chosen[i]->second); });
}

std::optional<std::size_t> WorkspaceStore::Delete(const std::string& simulation) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = simulations_.find(simulation);
  if (it == simulations_.end()) return std::nullopt;
  // The count is taken before the erase. last_execution_ is left as it is, so later ids keep
  // rising.
  const std::size_t removed = it->second.executions.size();
  simulations_.erase(it);
  return removed;
}

}  // namespace KestravaBase::LocalWorkspace
