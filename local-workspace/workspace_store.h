#pragma once
// One workspace's simulations: each with its pending inputs document and its
// executions. An execution record is the results document as submitted, with
// "id", "simulation", "submittedAt" and "submittedBy" in front; its build is
// the "Kestrava.BinaryFingerprint" of its "parameters". Records never change
// once stored, so readers share them without copying under the lock.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "local-workspace/paging.h"

namespace KestravaBase::LocalWorkspace {

using Record = std::shared_ptr<const ordered_json>;

// The outcome of a lookup inside a simulation.
struct Found {
  bool simulation = false;  // the simulation exists
  Record record;            // what was asked for; null when absent
};

class WorkspaceStore {
 public:
  WorkspaceStore() = default;
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  // The members a record puts in front of the document; a document holding
  // one of them is refused by the API rather than silently changed.
  static const std::vector<std::string>& RecordMembers();

  // Stores a results document (a JSON object) as a new execution, creating
  // the simulation when needed; returns the record.
  Record AddExecution(const std::string& simulation, const ordered_json& document,
                      const std::string& user);
  void SetPendingInputs(const std::string& simulation, const ordered_json& document,
                        const std::string& user);

  Found PendingInputs(const std::string& simulation) const;
  Found Latest(const std::string& simulation) const;
  Found Execution(const std::string& simulation, const std::string& id) const;
  // The index-th execution of one build, oldest first from 0.
  Found ByBuild(const std::string& simulation, std::uint64_t fingerprint,
                std::uint64_t index) const;
  // How many executions that build ran; nullopt without the simulation.
  std::optional<std::size_t> CountByBuild(const std::string& simulation,
                                          std::uint64_t fingerprint) const;

  // Summaries, newest first; nullopt without the simulation.
  std::optional<Listing> Executions(const std::string& simulation, const PageRequest& page) const;
  // Summaries by name: every simulation, or (user non-null) those the user
  // submitted to or set inputs for.
  Listing Simulations(const std::string* user, const PageRequest& page) const;

  // Removes the simulation with everything it holds; the number of
  // executions removed, or nullopt when there was no such simulation.
  std::optional<std::size_t> Delete(const std::string& simulation);

 private:
  struct Stored {
    Record record;
    ordered_json summary;
    std::optional<std::uint64_t> build;
  };
  struct Simulation {
    Record pending_inputs;
    std::vector<Stored> executions;  // oldest first
    std::set<std::string> users;
    std::string created_at;
    std::string updated_at;
  };

  Simulation& Touch(const std::string& name, const std::string& user, const std::string& now);
  static ordered_json Summary(const std::string& name, const Simulation& simulation);

  mutable std::mutex mutex_;
  std::map<std::string, Simulation> simulations_;
  std::uint64_t last_execution_ = 0;  // identifiers are never reused, not even after a delete
};

// The build of a results document: its "parameters"."Kestrava.BinaryFingerprint"
// when that is a whole number from 0 to 2^64 - 1.
std::optional<std::uint64_t> BuildOf(const ordered_json& document);

// The current time as "2025-03-07T14:05:09Z".
std::string UtcTimestamp();

}  // namespace KestravaBase::LocalWorkspace
