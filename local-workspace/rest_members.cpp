// The workspace's users ("/users" and "/users/<user>").
#include "local-workspace/rest_api.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// A non-empty string member of a body, or nullptr.
const std::string* TextMember(const ordered_json& body, const char* name) {
  // Missing, non-string and empty members all give nullptr. The pointer refers into body, so it
  // lives only as long as body does.
  const auto it = body.find(name);
  return it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()
             ? &it->get_ref<const std::string&>()
             : nullptr;
}

}  // namespace

void RestApi::Members(RestCall& call) {
  auto& members = call.Workspace().members;
  // POST needs an "email" containing '@' and a non-empty "role". An empty result from Create
  // answers 409; otherwise the new member comes back with 201.
  if (call.Method() == "POST") {
    const auto body = call.JsonObjectBody("a new user");
    if (!body) return;
    const std::string* email = TextMember(*body, "email");
    const std::string* role = TextMember(*body, "role");
    if (!email || email->find('@') == std::string::npos)
      return call.Invalid("\"email\" must be an email address");
    if (!role) return call.Invalid("\"role\" must be a non-empty string");
    const auto member = members.Create(*email, *role);
    if (!member) return call.Error(409, "CONFLICT", "a user with the email " + *email + " exists");
    return call.Reply(201, *member);
  }
  // Any method other than POST and GET gets 405 with "Allow: GET, POST".
  if (call.Method() != "GET") return call.MethodNotAllowed("GET, POST");
  // GET lists one page chosen by the "limit" and "offset" query values.
  const auto page = call.Page();
  if (!page) return;
  call.Reply(200, PageJson(members.List(*page), *page));
}

void RestApi::Member(RestCall& call, const std::string& id) {
  auto& members = call.Workspace().members;
  // The id is the second path segment, already percent-decoded.
  if (call.Method() == "GET") {
    const auto member = members.Get(id);
    return member ? call.Reply(200, *member) : call.NotFound("no user " + id);
  }
  if (call.Method() == "PATCH") {
    const auto body = call.JsonObjectBody("the change");
    if (!body) return;
    const std::string* role = TextMember(*body, "role");
    if (!role) return call.Invalid("\"role\" must be a non-empty string");
    // Only "role" is read from the change; an empty result from SetRole answers 404, just as GET
    // does.
    const auto member = members.SetRole(id, *role);
    return member ? call.Reply(200, *member) : call.NotFound("no user " + id);
  }
  if (call.Method() == "DELETE") {
    // DELETE echoes the id with "deleted": true. An unknown id is 404, so a repeated delete gets
    // 404.
    return members.Remove(id) ? call.Reply(200, ordered_json{{"id", id}, {"deleted", true}})
                              : call.NotFound("no user " + id);
  }
  call.MethodNotAllowed("GET, PATCH, DELETE");
}

}  // namespace KestravaBase::LocalWorkspace
