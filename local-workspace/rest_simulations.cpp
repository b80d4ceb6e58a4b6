// Simulations, their pending inputs and their executions.
#include <cerrno>
#include <cstdlib>

#include "local-workspace/rest_api.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// errno is cleared first, because strtoull only sets it on failure. Text above 2^64-1, such as
// "18446744073709551616", sets ERANGE and gives nullopt. Empty text and trailing non-digits are
// refused through end.
std::optional<std::uint64_t> ParseUnsigned(const std::string& digits) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
  if (errno == ERANGE || end == digits.c_str() || *end != '\0') return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Wraps names in single quotes inside error messages.
std::string Quoted(const std::string& name) { return "'" + name + "'"; }

}  // namespace

void RestApi::ListSimulations(RestCall& call) {
  if (call.Method() != "GET") return call.MethodNotAllowed("GET");
  // With no scope, only the caller's simulations are listed (the username pointer). "workspace"
  // passes nullptr to list everyone's, and any other value is 400 before paging is read.
  const std::string* scope = call.Query("scope");
  if (scope && *scope != "user" && *scope != "workspace")
    return call.Invalid("scope must be user or workspace");
  const auto page = call.Page();
  if (!page) return;
  const bool everyone = scope && *scope == "workspace";
  call.Reply(200, PageJson(call.Workspace().store.Simulations(
                               everyone ? nullptr : &call.Caller().username, *page),
                           *page));
}

void RestApi::OneSimulation(RestCall& call, const std::string& name) {
  auto& store = call.Workspace().store;
  // DELETE reports how many executions went with the simulation. An empty result means the name
  // was unknown.
  if (call.Method() == "DELETE") {
    const auto removed = store.Delete(name);
    if (!removed) return call.NotFound("no simulation " + Quoted(name));
    return call.Reply(200, ordered_json{{"id", name}, {"deletedExecutions", *removed}});
  }
  if (call.Method() != "GET") return call.MethodNotAllowed("GET, DELETE");
  // Tells an unknown simulation apart from one that has no executions yet; both give 404, with
  // different messages.
  const Found found = store.Latest(name);
  if (!found.simulation) return call.NotFound("no simulation " + Quoted(name));
  if (!found.record) return call.NotFound("simulation " + Quoted(name) + " has no executions yet");
  call.Reply(200, *found.record);
}

void RestApi::Inputs(RestCall& call, const std::string& name) {
  auto& store = call.Workspace().store;
  // POST accepts any JSON object and stores it with the caller's username.
  if (call.Method() == "POST") {
    const auto document = call.JsonObjectBody("the inputs document");
    if (!document) return;
    store.SetPendingInputs(name, *document, call.Caller().username);
    return call.Reply(200, ordered_json{{"simulation", name}, {"pendingInputs", true}});
  }
  if (call.Method() != "GET") return call.MethodNotAllowed("GET, POST");
  const Found found = store.PendingInputs(name);
  if (!found.record) return call.NotFound("no pending inputs for " + Quoted(name));
  call.Reply(200, *found.record);
}

void RestApi::Executions(RestCall& call, const std::string& name) {
  // POST on executions is a submission.
  if (call.Method() == "POST") return Submit(call, name);
  if (call.Method() != "GET") return call.MethodNotAllowed("GET, POST");
  const auto page = call.Page();
  if (!page) return;
  const auto listing = call.Workspace().store.Executions(name, *page);
  if (!listing) return call.NotFound("no simulation " + Quoted(name));
  call.Reply(200, PageJson(*listing, *page));
}

void RestApi::Submit(RestCall& call, const std::string& name) {
  // A canned test answer skips storing. The body is still read first, and if reading fails, Body's
  // own error answer stands.
  if (const auto answer = call.Switches().SubmissionAnswer()) {
    if (!call.Body()) return;  // read, so the connection stays usable
    ordered_json body = ordered_json::object();
    if (!answer->code.empty()) body["code"] = answer->code;
    if (!answer->message.empty()) body["message"] = answer->message;
    return call.Reply(answer->status, body);
  }
  const auto document = call.JsonObjectBody("the results document");
  if (!document) return;
  // The results document may not hold any member the record adds itself. For example, a document
  // holding "id" gets 400.
  for (const auto& member : WorkspaceStore::RecordMembers()) {
    if (document->contains(member)) {
      return call.Invalid("the results document may not hold \"" + member +
                          "\": the execution record adds it");
    }
  }
  const Record record =
      call.Workspace().store.AddExecution(name, *document, call.Caller().username);
  // The reply takes the id and submission time from the stored record, not from the request.
  const std::string id = record->at("id").get<std::string>();
  call.Reply(
      201,
      ordered_json{{"id", id}, {"simulation", name}, {"submittedAt", record->at("submittedAt")}});
}

void RestApi::ExecutionById(RestCall& call, const std::string& name, const std::string& id) {
  if (call.Method() != "GET") return call.MethodNotAllowed("GET");
  const Found found = call.Workspace().store.Execution(name, id);
  if (!found.simulation) return call.NotFound("no simulation " + Quoted(name));
  if (!found.record)
    return call.NotFound("simulation " + Quoted(name) + " has no execution " + Quoted(id));
  call.Reply(200, *found.record);
}

void RestApi::BuildCount(RestCall& call, const std::string& name, const std::string& fingerprint) {
  if (call.Method() != "GET") return call.MethodNotAllowed("GET");
  // Dispatch already checked the text is decimal, so only a value over 64 bits fails here.
  const auto build = ParseUnsigned(fingerprint);
  if (!build) return call.Invalid("the fingerprint does not fit 64 bits");
  const auto count = call.Workspace().store.CountByBuild(name, *build);
  if (!count) return call.NotFound("no simulation " + Quoted(name));
  // The fingerprint is echoed as the parsed number, so "007" comes back as 7.
  call.Reply(200, ordered_json{{"simulation", name}, {"fingerprint", *build}, {"count", *count}});
}

void RestApi::BuildExecution(RestCall& call, const std::string& name,
                             const std::string& fingerprint, const std::string& index) {
  if (call.Method() != "GET") return call.MethodNotAllowed("GET");
  const auto build = ParseUnsigned(fingerprint);
  const auto position = ParseUnsigned(index);
  // Both values are parsed before either is checked, so one message covers either failure.
  if (!build || !position) return call.Invalid("the fingerprint and the index must fit 64 bits");
  const Found found = call.Workspace().store.ByBuild(name, *build, *position);
  if (!found.simulation) return call.NotFound("no simulation " + Quoted(name));
  if (!found.record) {
    // The message echoes the raw texts, so "007" stays "007" here.
    return call.NotFound("build " + fingerprint + " of " + Quoted(name) + " has no execution " +
                         index);
  }
  call.Reply(200, *found.record);
}

}  // namespace KestravaBase::LocalWorkspace
