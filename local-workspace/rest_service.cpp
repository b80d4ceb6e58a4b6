// The service itself: its version, the agent (which this stand-in does not
// run) and project generation.
#include "kestrava_version.h"
#include "local-workspace/project_template.h"
#include "local-workspace/rest_api.h"

namespace KestravaBase::LocalWorkspace {

// Only GET is allowed. The version text is the compile-time KESTRAVA_VERSION_TEXT.
void RestApi::Version(RestCall& call) {
  if (call.Method() != "GET") return call.MethodNotAllowed("GET");
  call.Reply(200, ordered_json{{"version", KESTRAVA_VERSION_TEXT},
                               {"service", "kestrava-local-workspace"}});
}

// GET reports the agent as unavailable with 200. POST validates the body first, so a missing or
// non-string "command" gets 400; a valid command still gets 501.
void RestApi::Agent(RestCall& call) {
  const char* absent = "the local workspace runs no agent";
  if (call.Method() == "GET")
    return call.Reply(200, ordered_json{{"available", false}, {"message", absent}});
  if (call.Method() != "POST") return call.MethodNotAllowed("GET, POST");
  const auto body = call.JsonObjectBody("an agent command");
  if (!body) return;
  const auto command = body->find("command");
  if (command == body->end() || !command->is_string())
    return call.Invalid("\"command\" must be a string");
  call.Error(501, "NOT_IMPLEMENTED", std::string(absent) + ", so the command was not run");
}

void RestApi::GenerateProject(RestCall& call) {
  if (call.Method() != "POST") return call.MethodNotAllowed("POST");
  const auto body = call.JsonObjectBody("a project request");
  if (!body) return;
  const auto name = body->find("name");
  // The name is checked before it is used as a file name. For example, {"name": "demo"} returns
  // demo.c as an attachment.
  if (name == body->end() || !name->is_string() || !IsProjectName(name->get<std::string>())) {
    return call.Invalid("\"name\" must be 1 to 64 letters, digits, '-' or '_'");
  }
  const std::string project = name->get<std::string>();
  call.ReplyAttachment(project + ".c", ProjectSource(project), "text/x-csrc");
}

}  // namespace KestravaBase::LocalWorkspace
